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

    // Every sample the pad can send lands inside, or on the edge of, the
    // drawing area of the widest calibration.
    void samplesOfTheWholePad()
    {
        PadCalibration calibration;
        QVERIFY(calibration.setCorners({u"1|1"_s, u"65535|1"_s, u"65535|65535"_s, u"1|65535"_s}));
        for (const quint16 x : {quint16(0), quint16(1), quint16(32768), quint16(65535)}) {
            for (const quint16 y : {quint16(0), quint16(1), quint16(65535)}) {
                const QPoint p = calibration.map(x, y);
                QVERIFY2(p.x() >= 0 && p.x() <= PadCalibration::AreaWidth && p.y() >= 0 &&
                             p.y() <= PadCalibration::AreaHeight,
                         qPrintable(u"%1,%2 -> %3,%4"_s.arg(x).arg(y).arg(p.x()).arg(p.y())));
            }
        }
    }
};

QTEST_APPLESS_MAIN(tst_PadCalibration)
#include "tst_padcalibration.moc"
