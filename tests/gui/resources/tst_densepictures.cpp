// On a screen of twice the density (QT_SCALE_FACTOR=2) the pictures drawn to
// PNG while building come from their "@2x" twins: as sharp as the SVG drawn
// at that density, at the same size on screen.

#include "PushButton.h"
#include "ResourceCatalog.h"
#include "ResourcePixmap.h"

#include <QImageReader>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestDensePictures : public QObject
{
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_SCALE_FACTOR", "2"); }

private slots:
    void initTestCase() { QCOMPARE(qGuiApp->devicePixelRatio(), 2.0); }

    void pictureIsDrawnAtTheDensity_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : ResourceCatalog::imageNames()) {
            if (ResourcePixmap::format(name) == "png")
                QTest::newRow(qPrintable(name)) << name;
        }
    }

    void pictureIsDrawnAtTheDensity()
    {
        QFETCH(QString, name);
        const QPixmap pixmap = ResourcePixmap::load(name);
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QSize plain = QImage(name).size();
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), plain);
        QImageReader svg(QStringLiteral(MIRA_IMAGE_SOURCES "/") + name.mid(2) + u".svg"_s, "svg");
        svg.setScaledSize(plain * 2);
        QImage drawn = svg.read();
        drawn.setDevicePixelRatio(2);
        QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // A button's strip keeps its frames: the button is as large as one frame
    // on screen, and shows the first frame's pixels, not a part of two.
    void stripButtonShowsOneFrame()
    {
        const QString strip = u":/main_frame/close"_s;
        PushButton button;
        button.setImage(strip);
        const QSize plain = QImage(strip).size();
        QCOMPARE(button.size(), QSize(plain.width() / 4, plain.height()));
        const QImage shown = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown.size(), button.size() * 2);
        const QImage frame = QImage(strip + u"@2x"_s)
                                 .copy(QRect(QPoint(0, 0), shown.size()))
                                 .convertToFormat(QImage::Format_ARGB32);
        // Where the frame is opaque the button shows exactly its pixels.
        int compared = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                if (qAlpha(frame.pixel(x, y)) != 255)
                    continue;
                QCOMPARE(shown.pixel(x, y), frame.pixel(x, y));
                ++compared;
            }
        }
        QVERIFY(compared >= 20);
    }
};

QTEST_MAIN(TestDensePictures)
#include "tst_densepictures.moc"
