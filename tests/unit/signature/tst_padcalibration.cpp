// Calibration corners come from the settings file, which anyone may edit:
// corners the pad cannot have reported are refused, never computed with.
#include "PadCalibration.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_PadCalibration : public QObject
{
    Q_OBJECT

private slots:
    void corners_data()
    {
        QTest::addColumn<QStringList>("corners");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("whole pad surface")
            << QStringList{u"1|1"_s, u"65535|1"_s, u"65535|65535"_s, u"1|65535"_s} << true;
        QTest::newRow("x beyond 16 bits")
            << QStringList{u"100|100"_s, u"65536|100"_s, u"65536|600"_s, u"100|600"_s} << false;
        QTest::newRow("largest integers (the sums overflowed)")
            << QStringList{u"2147483647|100"_s, u"2147483647|100"_s, u"2147483647|600"_s,
                           u"2147483647|600"_s}
            << false;
        QTest::newRow("negative left edge (the distance overflowed)")
            << QStringList{u"-2147483647|100"_s, u"1100|100"_s, u"1100|600"_s, u"-2147483647|600"_s}
            << false;
        QTest::newRow("negative y")
            << QStringList{u"100|-5"_s, u"1100|-5"_s, u"1100|600"_s, u"100|600"_s} << false;
    }
    void corners()
    {
        QFETCH(QStringList, corners);
        QFETCH(bool, accepted);
        PadCalibration calibration;
        QCOMPARE(calibration.setCorners(corners), accepted);
    }

    // The calibrated surface fills the area the cardholder sees, 560 x 256,
    // and the pen beyond its edges draws along them: mirrored back inside it
    // would fold the stroke, left outside it would be ink nobody sees.
    void edgesMapOntoTheArea_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<QPoint>("mapped");
        QTest::newRow("top-left corner") << 11 << 21 << QPoint(0, 0);
        QTest::newRow("top-right corner") << 570 << 21 << QPoint(559, 0);
        QTest::newRow("bottom-right corner") << 570 << 276 << QPoint(559, 255);
        QTest::newRow("bottom-left corner") << 11 << 276 << QPoint(0, 255);
        QTest::newRow("inside") << 111 << 121 << QPoint(100, 100);
        QTest::newRow("left of the left edge") << 5 << 121 << QPoint(0, 100);
        QTest::newRow("above the top edge") << 111 << 1 << QPoint(100, 0);
        QTest::newRow("right of the right edge") << 600 << 121 << QPoint(559, 100);
        QTest::newRow("below the bottom edge") << 111 << 60000 << QPoint(100, 255);
        QTest::newRow("the pad's far corner") << 65535 << 65535 << QPoint(559, 255);
    }
    void edgesMapOntoTheArea()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        PadCalibration calibration;
        // 559 x 255 pad units: one unit a pixel.
        QVERIFY(calibration.setCorners({u"11|21"_s, u"570|21"_s, u"570|276"_s, u"11|276"_s}));
        QTEST(calibration.map(quint16(x), quint16(y)), "mapped");
    }

    // Every sample the pad can send lands inside the drawing area of the
    // widest calibration.
    void samplesOfTheWholePad()
    {
        PadCalibration calibration;
        QVERIFY(calibration.setCorners({u"1|1"_s, u"65535|1"_s, u"65535|65535"_s, u"1|65535"_s}));
        for (const quint16 x : {quint16(0), quint16(1), quint16(32768), quint16(65535)}) {
            for (const quint16 y : {quint16(0), quint16(1), quint16(65535)}) {
                const QPoint p = calibration.map(x, y);
                QVERIFY2(p.x() >= 0 && p.x() < PadCalibration::AreaWidth && p.y() >= 0 &&
                             p.y() < PadCalibration::AreaHeight,
                         qPrintable(u"%1,%2 -> %3,%4"_s.arg(x).arg(y).arg(p.x()).arg(p.y())));
            }
        }
    }
};

QTEST_APPLESS_MAIN(tst_PadCalibration)
#include "tst_padcalibration.moc"
