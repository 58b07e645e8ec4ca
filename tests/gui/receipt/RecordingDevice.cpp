/*
 * Records painting instead of producing pixels. A QPainter begun on a RecordingDevice gets the
 * nested Engine, which appends each text, line and image to the device's public lists. metric()
 * reports the given size and resolution, so layout code measures as it would on a real device of
 * that dpi. The device creates its engine in the constructor and deletes it in the destructor.
 */
#include "RecordingDevice.h"

#include <QPaintEngine>

class RecordingDevice::Engine : public QPaintEngine
{
public:
    // Claiming AllFeatures keeps QPainter from emulating features, so primitives arrive here as
    // they were drawn.
    explicit Engine(RecordingDevice *device)
        : QPaintEngine(AllFeatures)
        , m_device(device)
    {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return User; }

    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        // A text of several scripts or fonts arrives in pieces, each starting
        // where the previous one ended: they are put together again.
        QList<Text> &texts = m_device->texts;
        // A piece joins the previous text only on the same baseline y and within 0.01 of where
        // that text ended: a piece ending at x=40.0 joins one starting at 40.005. The first text
        // always starts a new entry.
        if (!texts.isEmpty() && texts.last().origin.y() == p.y() && qAbs(m_end - p.x()) < 0.01) {
            texts.last().text += item.text();
        } else {
            texts.append({p, item.text(), item.font()});
        }
        // Updated for every piece, joined or not, so a chain of pieces keeps extending the same
        // entry.
        m_end = p.x() + item.width();
    }
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            m_device->lines << lines[i];
    }
    void drawImage(const QRectF &r, const QImage &image, const QRectF &,
                   Qt::ImageConversionFlags) override
    {
        m_device->images.append({r, image.size()});
    }
    void drawPixmap(const QRectF &r, const QPixmap &pixmap, const QRectF &) override
    {
        m_device->images.append({r, pixmap.size()});
    }

private:
    RecordingDevice *m_device;
    double m_end = 0;
};

RecordingDevice::RecordingDevice(int dpi, QSize size)
    : m_dpi(dpi)
    , m_size(size)
    , m_engine(new Engine(this))
{}

RecordingDevice::~RecordingDevice()
{
    delete m_engine;
}

QPaintEngine *RecordingDevice::paintEngine() const
{
    return m_engine;
}

int RecordingDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return m_size.width();
    case PdmHeight:
        return m_size.height();
    case PdmWidthMM:
        // Pixels times 25.4 over dpi in integer arithmetic, truncated: 576 pixels at 203 dpi give
        // 146304 / 2030 = 72 mm.
        return m_size.width() * 254 / (10 * m_dpi);
    case PdmHeightMM:
        return m_size.height() * 254 / (10 * m_dpi);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return m_dpi;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    // Any metric not listed above reads as 0.
    return 0;
}
