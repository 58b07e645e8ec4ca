/*
 * Checks that CommandThread3::prepareSwipe turns the ZVManager statics and a given time into a
 * swipe request, and that it writes clisn and txdtm back into ZVManager. Those statics outlive
 * each row, so init resets the identity and card fields before every row, and each row sets txamt
 * and tradeType itself. Passing the time in keeps every expected value fixed.
 */
#include "CommandThread3.h"
#include "ZVManager.h"

#include <QTest>

class TestCommandThread3 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void prepareSwipe_data();
    void prepareSwipe();
};

void TestCommandThread3::init()
{
    ZVManager::userId = QStringLiteral("10086");
    ZVManager::appId = QStringLiteral("0000");
    ZVManager::udid = QStringLiteral("AB12");
    ZVManager::inCardCd = QStringLiteral("6225880000001234");
}

// clisn is the seconds since midnight padded to six digits, and random is its last three: 09:05:07
// gives 32400+300+7 = 32707, so 032707 and 707. extra joins userId, appId, udid, txamt, a constant
// 156, clisn and the time as yyyyMMdd HH:mm:ss.
void TestCommandThread3::prepareSwipe_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("txamt");
    QTest::addColumn<int>("tradeType");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("clisn");
    QTest::addColumn<QByteArray>("random");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("txdtm");

    const QDateTime morning(QDate(2015, 1, 8), QTime(9, 5, 7));
    QTest::newRow("sale at 09:05:07") << morning << QStringLiteral("1250") << 0 << 1250
                                      << QStringLiteral("032707") << QByteArray("707")
                                      << QByteArray("100860000AB121250156032707"
                                                    "20150108 09:05:07")
                                      << QStringLiteral("2015-01-08 09:05:07");
    // With tradeType 4, inCardCd is appended after the time.
    QTest::newRow("repayment appends the card") << morning << QStringLiteral("1250") << 4 << 1250
                                                << QStringLiteral("032707") << QByteArray("707")
                                                << QByteArray("100860000AB121250156032707"
                                                              "20150108 09:05:07"
                                                              "6225880000001234")
                                                << QStringLiteral("2015-01-08 09:05:07");
    const QDateTime evening(QDate(2015, 1, 8), QTime(23, 59, 59));
    // amount falls to 0 for text that is not a number, while extra still carries 12a as typed.
    // 23:59:59 gives 86399 seconds, so clisn is 086399.
    QTest::newRow("not a number gives 0, afternoon hours stay 24h")
        << evening << QStringLiteral("12a") << 0 << 0 << QStringLiteral("086399")
        << QByteArray("399")
        << QByteArray("100860000AB1212a156086399"
                      "20150108 23:59:59")
        << QStringLiteral("2015-01-08 23:59:59");
    const QDateTime midnight(QDate(2015, 1, 9), QTime(0, 0, 1));
    // An empty txamt leaves nothing between udid and 156 in extra.
    QTest::newRow("empty amount, just past midnight")
        << midnight << QString() << 0 << 0 << QStringLiteral("000001") << QByteArray("001")
        << QByteArray("100860000AB12156000001"
                      "20150109 00:00:01")
        << QStringLiteral("2015-01-09 00:00:01");
}

void TestCommandThread3::prepareSwipe()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, txamt);
    QFETCH(int, tradeType);
    ZVManager::txamt = txamt;
    ZVManager::tradeType = tradeType;

    const CommandThread3::SwipeRequest request = CommandThread3::prepareSwipe(now);
    QTEST(request.amount, "amount");
    QTEST(ZVManager::clisn, "clisn");
    QTEST(request.random, "random");
    QTEST(request.extra, "extra");
    QTEST(ZVManager::txdtm, "txdtm");
    // tradeTime is the same moment as 14 digits with no separators, in Latin-1 bytes.
    QCOMPARE(request.tradeTime, now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
}

QTEST_GUILESS_MAIN(TestCommandThread3)
#include "tst_commandthread3.moc"
