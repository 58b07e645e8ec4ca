#pragma once

#include <QFont>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QRectF>
#include <QString>

// A paint device that draws nothing and records every text, line and image
// painted on it, with its position and font, at the resolution it is given.
class RecordingDevice : public QPaintDevice
{
public:
    struct Text
    {
        QPointF origin; // baseline origin of the text's first character
        QString text;
        QFont font;
    };
    struct Image
    {
        QRectF target;
        QSize size;
    };

    RecordingDevice(int dpi, QSize size);
    ~RecordingDevice() override;

    QPaintEngine *paintEngine() const override;

    QList<Text> texts;
    QList<QLineF> lines;
    QList<Image> images;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    int m_dpi;
    QSize m_size;
    Engine *m_engine;
};
