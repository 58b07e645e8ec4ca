// miradevice and the kernel's reader services through a real pcscd, with the
// PC/SC reader simulator as vpcd's card.

#include "DeploymentConfig.h"
#include "EmvKernel.h"
#include "Kernel.h"
#include "PcscHarness.h"
#include "ReaderCrypto.h"
#include "SessionMacKey.h"
#include "UpdateKeyThread.h"
#include "UpdateVersionThread.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The check key given with each trade. swipedCard derives the MAC key from it and the terminal id,
// and the key-load tests load it again, with two extra bytes, after changing the keys.
const QByteArray kCheckKey = QByteArray::fromHex("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061");
// The terminal id the reader reports after "reset"; readsIds expects it, and it enters the MAC and
// its key in swipedCard.
const QByteArray kTerminalId = QByteArray::fromHex("31303030303030303031");
// The PSAM id the reader reports after "reset", expected first in IDReady and part of the MAC
// body.
const QByteArray kPsamId = QByteArray::fromHex("5053414D00000001");
// Results come back through the event loop; a chip trade takes longer.
constexpr int kWaitMs = 30000;

// Records TradeReady and noticeICSwipe from construction, so it must exist before startTrade to
// catch both. In TradeReady, arguments 0 to 2 are the track block, the 12-byte PIN block and the
// 8-byte MAC, 3 is the result and 4 the error text.
struct TradeSpy
{
    explicit TradeSpy(miradevice *device)
        : ready(device, &miradevice::TradeReady)
        , notice(device, &miradevice::noticeICSwipe)
    {}
    QSignalSpy ready;
    QSignalSpy notice;
    // Runs the event loop until the first TradeReady arrives or kWaitMs pass.
    bool wait()
    {
        return QTest::qWaitFor([this] { return ready.count() > 0; }, kWaitMs);
    }
    // These read the first emission only and need wait() to have returned true.
    bool result() const { return ready.first().at(3).toBool(); }
    QString resperr() const { return ready.first().at(4).toString(); }
    QByteArray field(int i) const { return ready.first().at(i).toByteArray(); }
};

// The worker threads run an event loop: quit ends it, and up to 10 s are allowed for the thread to
// finish.
void stopWorker(QThread *worker)
{
    worker->quit();
    QVERIFY(worker->wait(10000));
}

} // namespace

// One harness (pcscd and the simulator) serves the whole test case. Each test starts from a reset
// simulator and fresh ids (init) and ends with the kernel connection closed and the default
// watchdog margin (cleanup).
class TestMiradevicePcsc : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase and stopped in cleanupTestCase; its destructor stops it again if a
    // failure skipped that.
    PcscHarness m_harness;
    // The shared instance from miradevice::instance(); the tests do not own or delete it.
    miradevice *m_device = nullptr;
    // The program's data folder, where the copies of the program meet.
    QTemporaryDir m_data;

    // The simulator logs these arguments as "trade mode=0A random=707 money=100
    // extra=u1app1extra"; other tests pass a different tck to have the trade refused.
    void startTrade(const QByteArray &tck = kCheckKey)
    {
        m_device->Command0208(QByteArray(1, '\x0a'), "707", "100", "u1app1extra", tck);
    }

    // Closes a kernel connection left open and waits until the reader is idle
    // (the command after it has been answered).
    void endChipTrade()
    {
        m_device->EndChipTrade();
        // The spy exists before Command0A01 is sent, so its answer cannot come first.
        QSignalSpy version(m_device, &miradevice::VersionReady);
        m_device->Command0A01();
        QTRY_COMPARE_WITH_TIMEOUT(version.count(), 1, kWaitMs);
        // By the time the version answer is in, EndChipTrade must have closed the kernel
        // connection.
        QVERIFY(!EmvKernel::instance().isOpen());
    }

private slots:
    void initTestCase()
    {
        QString error;
        bool skip = false;
        // A machine with its own pcscd, or without write access to /run/pcscd, skips the whole
        // test case instead of failing it.
        if (!m_harness.start(&error, &skip)) {
            if (skip)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        // The kernel's folder is the one the simulator got with --state-dir.
        DeploymentConfig::instance().set(ConfigKey::KernelDir, m_harness.stateDir());
        // pcsc_probe is given this same folder in loadKeepsOtherCopiesOff, so both copies of the
        // program share one data folder.
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_data.path());
        m_device = miradevice::instance();
        ZVManager::tradeType = 0;
    }

    void init()
    {
        // reset undoes the card, fault, delay and stall settings of the previous test.
        QVERIFY(m_harness.control("reset"));
        // Every test begins with the ids, which also key the trade MAC.
        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        // Argument 2 is the ok flag; on failure the message shows the last 3000 characters of the
        // simulator's events and of pcscd's log.
        QVERIFY2(ids.first().at(2).toBool(),
                 qPrintable(m_harness.events().join(u'\n').right(3000) +
                            QString::fromUtf8(m_harness.pcscdLog().right(3000))));
    }

    void cleanup()
    {
        // A failed check must not leave the kernel's exclusive connection open.
        endChipTrade();
        // stalledReaderIsReportedFailed and deadlineCountsFromTheCommandsStart lower the margin to
        // 300 ms; this undoes that for later tests.
        m_device->setWatchdogMargin(miradevice::DefaultWatchdogMarginMs);
    }

    void cleanupTestCase() { m_harness.stop(); }

    void readsIds()
    {
        QSignalSpy spy(m_device, &miradevice::IDReady);
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        // After reset the ids are kPsamId and kTerminalId, ok is true and argument 3 is empty.
        QCOMPARE(spy.first().at(0).toByteArray(), kPsamId);
        QCOMPARE(spy.first().at(1).toByteArray(), kTerminalId);
        QCOMPARE(spy.first().at(2).toBool(), true);
        QCOMPARE(spy.first().at(3).toByteArray(), QByteArray());
    }

    void readsVersion()
    {
        // The simulator's version control sets the text the reader returns, which VersionReady
        // passes on unchanged.
        QVERIFY(m_harness.control("version Oct 11 2013 09:15"));
        QSignalSpy spy(m_device, &miradevice::VersionReady);
        m_device->Command0A01();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.first().at(0).toByteArray(), QByteArray("Oct 11 2013 09:15"));
        QCOMPARE(spy.first().at(1).toBool(), true);
    }

    void swipedCard()
    {
        // Events from earlier tests are excluded by starting the search at this count.
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QVERIFY2(spy.result(), qPrintable(spy.resperr()));
        QCOMPARE(spy.notice.count(), 0);
        QCOMPARE(ZVManager::chipCard, false);
        const QByteArray cardInfo = spy.field(0);
        // The track block starts with its own length: a first byte of 37 means 38 bytes in all.
        QCOMPARE(cardInfo.size(), quint8(cardInfo[0]) + 1);
        QCOMPARE(spy.field(1).size(), 12);
        QCOMPARE(spy.field(2).size(), 8);
        // The reader's MAC over track block, PIN block, PSAM id and terminal id.
        const QByteArray body = cardInfo + spy.field(1) + kPsamId + kTerminalId;
        QByteArray folded(8, '\0');
        QByteArray padded = body;
        // Pads with zeros to a multiple of 8: a 45-byte body gets (8 - 5) % 8 = 3 bytes, a 48-byte
        // body gets (8 - 0) % 8 = 0.
        padded.append(QByteArray((8 - padded.size() % 8) % 8, '\0'));
        // XORs all 8-byte blocks of the padded body into one block, which is then encrypted once.
        for (qsizetype i = 0; i < padded.size(); ++i)
            folded[i % 8] = char(folded[i % 8] ^ padded[i]);
        // sessionMacKey takes both inputs as hex text.
        const QByteArray key = sessionMacKey(QString::fromLatin1(kCheckKey.toHex()),
                                             QString::fromLatin1(kTerminalId.toHex()));
        QCOMPARE(spy.field(2).toHex(), ReaderCrypto::desEncryptBlock(key, folded).toHex());
        const auto trades = m_harness.eventsStartingWith("trade ", from);
        QCOMPARE(trades.size(), 1);
        QCOMPARE(trades.first(),
                 QByteArray("trade mode=0A random=707 money=100 extra=u1app1extra"));
        // Exactly one escape with sequence 0 and this payload, and one prepare, belong to this
        // magstripe trade.
        QVERIFY(m_harness.eventsStartingWith("escape seq=0 405401", from).size() == 1);
        QVERIFY(m_harness.eventsStartingWith("prepare", from).size() == 1);
    }

    void tradeRefusedUnderWrongCheckKey()
    {
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        // Sixteen 0x11 bytes instead of kCheckKey: the simulator logs a bad MAC on command 0208
        // and the device reports "e1".
        startTrade(QByteArray(16, '\x11'));
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QCOMPARE(spy.result(), false);
        QCOMPARE(spy.resperr(), QStringLiteral("e1"));
        QCOMPARE(m_harness.eventsStartingWith("mac bad 0208", from).size(), 1);
    }

    void readerStatusOnTrade_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("resperr");
        // Each row pairs a simulator control with the error text the device reports; "card none"
        // gives the same "01" as a time-out.
        QTest::newRow("cancel") << QByteArray("fault cancel trade") << QStringLiteral("0a");
        QTest::newRow("timeout") << QByteArray("fault timeout trade") << QStringLiteral("01");
        QTest::newRow("no card") << QByteArray("card none") << QStringLiteral("01");
    }

    void readerStatusOnTrade()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, resperr);
        QVERIFY(m_harness.control(fault));
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QCOMPARE(spy.result(), false);
        QCOMPARE(spy.resperr(), resperr);
        // A failed trade passes no track block.
        QCOMPARE(spy.field(0), QByteArray());
    }

    void chipCardGoesOnline_data()
    {
        QTest::addColumn<QByteArray>("hostAnswer");
        QTest::addColumn<int>("kernelResult");
        // The host answer given to CompleteChipTrade decides the kernel's result for each row.
        QTest::newRow("approved") << QByteArray::fromHex("8A023030") << int(emv::ResultApproved);
        QTest::newRow("declined") << QByteArray::fromHex("8A023035") << int(emv::ResultDeclined);
    }

    void chipCardGoesOnline()
    {
        QFETCH(QByteArray, hostAnswer);
        QFETCH(int, kernelResult);
        // A chip card for this test; the ZVManager fields are cleared so the values checked below
        // come from this trade.
        QVERIFY(m_harness.control("card chip dda"));
        ZVManager::iccData.clear();
        ZVManager::cardSeqNum.clear();
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QVERIFY2(spy.result(), qPrintable(m_harness.events().mid(from).join(u'\n')));
        // noticeICSwipe fires once for a chip card, whereas swipedCard expects none.
        QCOMPARE(spy.notice.count(), 1);
        QCOMPARE(ZVManager::chipCard, true);
        QCOMPARE(ZVManager::cardSeqNum, QStringLiteral("001"));
        QVERIFY(ZVManager::iccData.startsWith(QStringLiteral("82023C00")));
        QVERIFY(ZVManager::iccData.contains(QStringLiteral("9F2608")));
        QCOMPARE(spy.field(1).size(), 12);
        QCOMPARE(spy.field(2).size(), 8);

        // The reader got the card number, the packed Track 2 and the PIN block.
        const auto chipData = m_harness.eventsStartingWith("chipdata ", from);
        QCOMPARE(chipData.size(), 1);
        QCOMPARE(chipData.first(),
                 QByteArray("chipdata random=707 cardinfo=6212345678901234 "
                            "bcd=6212345678901234D3012201123456789FFFFFFFFFFFFFFF pin=8"));
        QCOMPARE(m_harness.eventsStartingWith("pin", from).size(), 1);
        // The seven configuration escapes, then the amount on the display.
        const auto escapes = m_harness.eventsStartingWith("escape ", from);
        // Seven configuration escapes plus the amount make 8; the second and the eighth are
        // checked by their endings.
        QCOMPARE(escapes.size(), 8);
        QVERIFY(escapes.at(1).endsWith(" 40C7000000000000"));
        QVERIFY(escapes.at(7).endsWith(" 4054010000000000"));
        const auto displays = m_harness.eventsStartingWith("display ", from);
        QVERIFY(displays.size() >= 2);
        QVERIFY(displays.first().startsWith("display 00A3A40031002E00300030000A"));
        // The last display carries a 00 prefix and then the hex text of the card-in-use frame.
        QCOMPARE(displays.last(), "display 00" + KernelFrames_cardInUse());
        // The CCID sequence runs on from the escapes; power-on has its own 0.
        const auto xfrs = m_harness.eventsStartingWith("xfr seq=", from);
        QVERIFY(xfrs.size() >= 5);
        // An escape line reads "escape seq=N ...": split(' ').at(1) is "seq=N" and mid(4) gives N.
        const int lastEscape = escapes.last().split(' ').at(1).mid(4).toInt();
        // The first card exchange takes the next sequence number modulo 256: after seq=7 it is 8,
        // after seq=255 it is 0.
        QCOMPARE(xfrs.first(),
                 "xfr seq=" + QByteArray::number((lastEscape + 1) % 256) + " 00A40400");
        QCOMPARE(m_harness.eventsStartingWith("poweron seq=0", from).size(), 1);

        // After TradeReady the kernel connection stays open, waiting for the host answer.
        QVERIFY(EmvKernel::instance().isOpen());
        QSignalSpy completed(m_device, &miradevice::ChipTradeCompleted);
        m_device->CompleteChipTrade(hostAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, kWaitMs);
        QCOMPARE(completed.first().at(0).toInt(), kernelResult);
        QVERIFY(!EmvKernel::instance().isOpen());
        // "display 03" is the idle screen; it is shown once when the trade completes.
        QCOMPARE(m_harness.eventsStartingWith("display 03", from).size(), 1);
        // The exclusive connection is free again.
        QSignalSpy ids(m_device, &miradevice::IDReady);
        // A successful ids request shows the reader can be used again after the exclusive
        // connection closed.
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        QVERIFY(ids.first().at(2).toBool());
    }

    void chipTransactionStopsOnReader_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("resperr");
        // Faults at the PIN entry, in the card exchange and at the encryption step, each with the
        // error text expected.
        QTest::newRow("cancel at PIN") << QByteArray("fault cancel pin") << QStringLiteral("0a");
        QTest::newRow("timeout at PIN") << QByteArray("fault timeout pin") << QStringLiteral("01");
        QTest::newRow("cancel in the tunnel")
            << QByteArray("fault cancel icc") << QStringLiteral("0a");
        QTest::newRow("encryption refused")
            << QByteArray("fault cancel chipdata") << QStringLiteral("0a");
    }

    void chipTransactionStopsOnReader()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, resperr);
        QVERIFY(m_harness.control("card chip dda"));
        QVERIFY(m_harness.control(fault));
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QCOMPARE(spy.result(), false);
        QCOMPARE(spy.resperr(), resperr);
        // The chip card was seen (one notice) before the fault, and every row must still close the
        // kernel and show the idle screen once.
        QCOMPARE(spy.notice.count(), 1);
        QVERIFY(!EmvKernel::instance().isOpen());
        QCOMPARE(m_harness.eventsStartingWith("display 03", from).size(), 1);
    }

    void pinEntryOfWrongLengthLeavesNoPinBlock()
    {
        // A first trade leaves a PIN block behind.
        QVERIFY(m_harness.control("card chip dda"));
        TradeSpy first(m_device);
        startTrade();
        QVERIFY(first.wait());
        QVERIFY(first.result());
        // The first trade's PIN block stays in the kernel after the trade, which is what the
        // second trade must clear.
        QCOMPARE(EmvKernel::instance().pinBlock().size(), 8);
        endChipTrade();

        // A PIN of length 6 makes the simulator's PIN entry one of the wrong length.
        QVERIFY(m_harness.control("pinlength 6"));
        const int from = m_harness.eventCount();
        TradeSpy second(m_device);
        startTrade();
        QVERIFY(second.wait());
        QCOMPARE(second.ready.count(), 1);
        QCOMPARE(m_harness.eventsStartingWith("pin", from).size(), 1);
        QVERIFY(EmvKernel::instance().pinBlock().isEmpty());
        // If no chipdata line was logged, this loop checks nothing; any that was must report
        // pin=0.
        for (const QByteArray &line : m_harness.eventsStartingWith("chipdata", from))
            QVERIFY2(line.endsWith(" pin=0"), line.constData());
    }

    void readerAskingForTheAlternativeFetch()
    {
        // A first reply starting 6B is followed by 9E 01 00 00 00 instead of 9E 0B.
        QVERIFY(m_harness.control("card chip dda"));
        QVERIFY(m_harness.control("alt6b on"));
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QVERIFY(spy.result());
        const int displays = int(m_harness.eventsStartingWith("display ", from).size());
        QVERIFY(displays >= 2);
        // The simulator logs one "alternative fetch" for each display exchange, so the two counts
        // must match.
        QCOMPARE(m_harness.eventsStartingWith("alternative fetch", from).size(), displays);
    }

    void oversizedCardReplyIsRefused()
    {
        QVERIFY(m_harness.control("card chip dda"));
        // The card's reply to the first command is too large: the trade fails with an empty error
        // text.
        QVERIFY(m_harness.control("bigreply on"));
        const int from = m_harness.eventCount();
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QCOMPARE(spy.result(), false);
        QCOMPARE(spy.resperr(), QString());
        QVERIFY(!EmvKernel::instance().isOpen());
        // The first card command failed: nothing further went to the card.
        QCOMPARE(m_harness.eventsStartingWith("xfr ", from).size(), 1);
        QCOMPARE(m_harness.eventsStartingWith("chipdata", from).size(), 0);
    }

    void readerVanishesMidCommand()
    {
        // The simulator drops off the bus during the trade; the device reports "disconnected", and
        // the ids and version requests after it fail.
        QVERIFY(m_harness.control("fault unplug trade"));
        TradeSpy spy(m_device);
        startTrade();
        QVERIFY(spy.wait());
        QCOMPARE(spy.ready.count(), 1);
        QCOMPARE(spy.result(), false);
        QCOMPARE(spy.resperr(), QStringLiteral("disconnected"));

        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        QCOMPARE(ids.first().at(0).toByteArray(), QByteArray("device is not connected"));
        QCOMPARE(ids.first().at(1).toByteArray(), QByteArray());
        QCOMPARE(ids.first().at(2).toBool(), false);
        QCOMPARE(ids.first().at(3).toByteArray(), QByteArray());

        QSignalSpy version(m_device, &miradevice::VersionReady);
        m_device->Command0A01();
        QTRY_COMPARE_WITH_TIMEOUT(version.count(), 1, kWaitMs);
        QCOMPARE(version.first().at(1).toBool(), false);

        QVERIFY(m_harness.control("fault none"));
        // Waiting until pcscd sees no card before plugging back in means the waitForCard after
        // "plug" sees the new arrival and not an old state.
        QVERIFY(m_harness.waitForNoCard());
        QVERIFY(m_harness.control("plug"));
        QVERIFY(m_harness.waitForCard());
    }

    void keyLoad_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // Chunks are 128 bytes: 256 bytes give two, 300 bytes give 128, 128 and 300 - 256 = 44.
        QTest::newRow("256") << 256
                             << QList<QByteArray>{"keychunk offset=0 bytes=128",
                                                  "keychunk offset=128 bytes=128"};
        QTest::newRow("300") << 300
                             << QList<QByteArray>{"keychunk offset=0 bytes=128",
                                                  "keychunk offset=128 bytes=128",
                                                  "keychunk offset=256 bytes=44"};
    }

    void keyLoad()
    {
        QFETCH(int, size);
        QFETCH(QList<QByteArray>, chunks);
        QByteArray envelope(size, '\x5c');
        // Bytes 16 and 17, 0x01 and 0x03, are what the simulator reports as version=259 (1 × 256 +
        // 3).
        envelope[16] = 0x01;
        envelope[17] = 0x03;
        const int from = m_harness.eventCount();
        QSignalSpy spy(m_device, &miradevice::UpdateKeyTaskCompleted);
        m_device->UpdateKey(envelope, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith("keychunk", from), chunks);
        QCOMPARE(m_harness.eventsStartingWith("keys adopted", from),
                 QList<QByteArray>{"keys adopted version=259 bytes=" + QByteArray::number(size)});
        // Adopted keys change the check key: restore the one the other tests use.
        QByteArray restore = kCheckKey + QByteArray::fromHex("0001");
        m_device->UpdateKey(restore, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kWaitMs);
        QCOMPARE(spy.last().at(0).toBool(), true);
    }

    void keyLoadRefusedByReader()
    {
        // The simulator refuses the key execution with this status, and the device must report
        // failure.
        QVERIFY(m_harness.control("keyexec E5"));
        QSignalSpy spy(m_device, &miradevice::UpdateKeyTaskCompleted);
        m_device->UpdateKey(QByteArray(256, '\x01'), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.first().at(0).toBool(), false);
    }

    void firmwareLoad_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::newRow("256") << 256
                             << QList<QByteArray>{"fwchunk offset=0 bytes=128",
                                                  "fwchunk offset=128 bytes=128"};
        QTest::newRow("300") << 300
                             << QList<QByteArray>{"fwchunk offset=0 bytes=128",
                                                  "fwchunk offset=128 bytes=128",
                                                  "fwchunk offset=256 bytes=44"};
    }

    void firmwareLoad()
    {
        QFETCH(int, size);
        QFETCH(QList<QByteArray>, chunks);
        QByteArray envelope(size, '\0');
        // Bytes run 0, 1, … 255 and then start over, since char(i) keeps only the low byte.
        for (int i = 0; i < envelope.size(); ++i)
            envelope[i] = char(i);
        const int from = m_harness.eventCount();
        QSignalSpy spy(m_device, &miradevice::UpdateVersionTaskCompleted);
        m_device->UpdateVersion(envelope, 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith("fwchunk", from), chunks);
        QCOMPARE(m_harness.eventsStartingWith("firmware adopted", from),
                 QList<QByteArray>{"firmware adopted bytes=" + QByteArray::number(size)});
    }

    void firmwareUnderWrongMacFails()
    {
        // A wrong firmware MAC in the configuration makes the load fail. The right value is set
        // back before the QCOMPARE so that a failed check does not leave the wrong value for later
        // tests.
        DeploymentConfig::instance().set(ConfigKey::ReaderFirmwareMac, QStringLiteral("00000000"));
        QSignalSpy spy(m_device, &miradevice::UpdateVersionTaskCompleted);
        m_device->UpdateVersion(QByteArray(256, '\x07'), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        DeploymentConfig::instance().set(ConfigKey::ReaderFirmwareMac, QStringLiteral("4D495241"));
        QCOMPARE(spy.first().at(0).toBool(), false);
    }

    // A copy of the program started during a load (for an order, say) asks
    // for the reader's ids at once, and again while the reader is busy. Each
    // chunk is an exchange of its own; the copy's frame must never come
    // between two of them: it waits for the load, or gives up.
    void loadKeepsOtherCopiesOff_data()
    {
        QTest::addColumn<QByteArray>("load");
        QTest::newRow("firmware") << QByteArray("fwchunk");
        QTest::newRow("keys") << QByteArray("keychunk");
    }

    void loadKeepsOtherCopiesOff()
    {
        QFETCH(QByteArray, load);
        const bool firmware = load == "fwchunk";
        // 8 chunks of 128 bytes make a 1024-byte envelope; bytes 16 and 17 are set as in keyLoad.
        constexpr int kChunks = 8;
        QByteArray envelope(kChunks * 128, '\x5c');
        envelope[16] = 0x01;
        envelope[17] = 0x03;
        const QByteArray adopted = firmware ? "firmware adopted" : "keys adopted";
        // Each chunk takes the reader half a second: time for the copy to start.
        QVERIFY(m_harness.control("delay 500 " + load));
        const int from = m_harness.eventCount();
        QSignalSpy firmwareDone(m_device, &miradevice::UpdateVersionTaskCompleted);
        QSignalSpy keysDone(m_device, &miradevice::UpdateKeyTaskCompleted);
        QSignalSpy &done = firmware ? firmwareDone : keysDone;
        if (firmware)
            m_device->UpdateVersion(envelope, 0);
        else
            m_device->UpdateKey(envelope, 0);
        // The probe is started only once the first chunk has reached the reader.
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith(load, from).isEmpty(), kWaitMs);

        QProcess copy;
        copy.start(QStringLiteral(PCSC_PROBE), {m_data.path()});
        QVERIFY(copy.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(copy.canReadLine() || copy.state() == QProcess::NotRunning,
                                 kWaitMs);
        // The probe prints "asking" before its first ids request.
        QCOMPARE(copy.readLine(), QByteArray("asking\n"));
        // The copy asked while the load was still under way.
        const bool askedDuringLoad = m_harness.eventsStartingWith(adopted, from).isEmpty();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
        QVERIFY(askedDuringLoad);
        QVERIFY(copy.state() == QProcess::NotRunning || copy.waitForFinished(kWaitMs));
        const QByteArray answer = copy.readAll();
        // Done after every delay control in this file, so later commands are not slowed.
        QVERIFY(m_harness.control("hold off"));

        QCOMPARE(done.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith(load, from).size(), kChunks);
        // Nothing of the copy's between the load's first chunk and its end.
        const QStringList events = m_harness.events().mid(from);
        // Index of the first event starting with prefix, or -1 if there is none.
        const auto indexOf = [&events](const QByteArray &prefix) {
            for (qsizetype i = 0; i < events.size(); ++i) {
                if (events.at(i).startsWith(QString::fromLatin1(prefix)))
                    return i;
            }
            return qsizetype(-1);
        };
        const qsizetype first = indexOf(load);
        const qsizetype end = indexOf(adopted);
        QVERIFY(first >= 0 && end > first);
        // The simulator logs a bare "ids" line for each ids request; none may fall between the
        // first chunk and the adopted line.
        QVERIFY2(!events.mid(first, end - first).contains(u"ids"_s),
                 qPrintable(events.join(u'\n')));
        // It waited for the load and was then answered, or gave up.
        QVERIFY2(answer == "ids ok\n" || answer == "ids failed\n", answer.constData());
        if (answer == "ids ok\n")
            QCOMPARE(events.indexOf(u"ids"_s, end) > end, true);

        // A key load adopts new keys, so the check key is loaded again for the tests after this
        // one.
        if (!firmware) {
            // Adopted keys change the check key: restore the one the other tests use.
            m_device->UpdateKey(kCheckKey + QByteArray::fromHex("0001"), 0);
            QTRY_COMPARE_WITH_TIMEOUT(keysDone.count(), 2, kWaitMs);
            QCOMPARE(keysDone.last().at(0).toBool(), true);
        }
    }

    void spoiltReplyIsNoData_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QByteArray>("spoil");
        QTest::addColumn<QByteArray>("command");
        // What each command reports when its reply is not whole.
        const QList<QPair<QByteArray, QByteArray>> commands = {
            {"ids", "ids"}, {"version", "version"}, {"trade", "trade"}, {"chipdata", "trade"}};
        // Each of the 4 targets gets 3 rows, 12 in all; "chipdata" needs a chip card, but its
        // failure shows up as a failed trade.
        for (const auto &[target, command] : commands) {
            const QByteArray card = target == "chipdata" ? "card chip dda" : "card magstripe";
            QTest::addRow("%s data short", target.constData())
                << card << "reply short 5 " + target << command;
            QTest::addRow("%s over-declared", target.constData())
                << card << "reply overdeclared 3 " + target << command;
            // The reader did not take the frame; what can be fetched is an
            // earlier reply.
            QTest::addRow("%s not taken", target.constData())
                << card << "reply status 6A80 " + target << command;
        }
    }

    void spoiltReplyIsNoData()
    {
        QFETCH(QByteArray, card);
        QFETCH(QByteArray, spoil);
        QFETCH(QByteArray, command);
        QVERIFY(m_harness.control(card));
        QVERIFY(m_harness.control(spoil));
        const int from = m_harness.eventCount();
        if (command == "ids") {
            QSignalSpy spy(m_device, &miradevice::IDReady);
            m_device->Command0200();
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
            // A spoilt ids reply is reported the same way as a missing reader.
            QCOMPARE(spy.first().at(0).toByteArray(), QByteArray("device is not connected"));
            QCOMPARE(spy.first().at(1).toByteArray(), QByteArray());
            QCOMPARE(spy.first().at(2).toBool(), false);
        } else if (command == "version") {
            QSignalSpy spy(m_device, &miradevice::VersionReady);
            m_device->Command0A01();
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
            QCOMPARE(spy.first().at(0).toByteArray(), QByteArray());
            QCOMPARE(spy.first().at(1).toBool(), false);
        } else {
            TradeSpy spy(m_device);
            startTrade();
            QVERIFY(spy.wait());
            QCOMPARE(spy.result(), false);
            QCOMPARE(spy.resperr(), QStringLiteral("disconnected"));
            QCOMPARE(spy.field(0), QByteArray());
            QCOMPARE(spy.field(2), QByteArray());
            QVERIFY(!EmvKernel::instance().isOpen());
        }
        // The simulator logs one "spoilt " line when it spoils the reply.
        QCOMPARE(m_harness.eventsStartingWith("spoilt ", from).size(), 1);
    }

    void kernelExchangeAtReplyLimit_data()
    {
        QTest::addColumn<int>("cardAnswer");
        QTest::addColumn<bool>("taken");
        // Reply = frame header 9, CCID header 10, the answer, CCID check 1,
        // MAC 4, check byte 1, status word 2.
        QTest::newRow("271 bytes") << 244 << true;
        QTest::newRow("272 bytes") << 245 << false;
    }

    void kernelExchangeAtReplyLimit()
    {
        QFETCH(int, cardAnswer);
        QFETCH(bool, taken);
        QVERIFY(m_harness.control("bigreply " + QByteArray::number(cardAnswer)));
        // The reader is idle between commands: the kernel's facade may be used
        // here directly.
        EmvKernel &kernel = EmvKernel::instance();
        // open returns 0 on success; the connection is closed right after the single exchange.
        QCOMPARE(kernel.open(), 0);
        const QByteArray answer = kernel.cardExchange(QByteArray::fromHex("00A4040000"));
        kernel.close();
        // A refused reply gives an empty answer; a taken one is the card's answer in full, ending
        // in "9000".
        QCOMPARE(answer.size(), taken ? cardAnswer : 0);
        if (taken)
            QCOMPARE(answer.right(2).toHex(), QByteArray("9000"));
    }

    void leftoverKernelConnectionIsClosedFirst_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("ids") << QByteArray("ids");
        QTest::newRow("version") << QByteArray("version");
        QTest::newRow("next trade") << QByteArray("trade");
        QTest::newRow("key load") << QByteArray("keys");
    }

    void leftoverKernelConnectionIsClosedFirst()
    {
        QFETCH(QByteArray, command);
        // A chip trade went online; nobody completed it.
        QVERIFY(m_harness.control("card chip dda"));
        TradeSpy chip(m_device);
        startTrade();
        QVERIFY(chip.wait());
        QVERIFY(chip.result());
        QVERIFY(EmvKernel::instance().isOpen());
        // The card becomes a magstripe so that the "next trade" row reads a swipe instead of
        // starting another chip trade.
        QVERIFY(m_harness.control("card magstripe"));

        const int from = m_harness.eventCount();
        bool ok = false;
        if (command == "ids") {
            QSignalSpy spy(m_device, &miradevice::IDReady);
            m_device->Command0200();
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
            ok = spy.first().at(2).toBool();
        } else if (command == "version") {
            QSignalSpy spy(m_device, &miradevice::VersionReady);
            m_device->Command0A01();
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
            ok = spy.first().at(1).toBool();
        } else if (command == "trade") {
            TradeSpy spy(m_device);
            startTrade();
            QVERIFY(spy.wait());
            ok = spy.result();
        } else {
            QSignalSpy spy(m_device, &miradevice::UpdateKeyTaskCompleted);
            m_device->UpdateKey(kCheckKey + QByteArray::fromHex("0001"), 0);
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
            ok = spy.first().at(0).toBool();
        }
        QVERIFY(ok);
        QVERIFY(!EmvKernel::instance().isOpen());
        // The reader went back to its idle screen before the command.
        QCOMPARE(m_harness.eventsStartingWith("display 03", from).size(), 1);
    }

    void stalledReaderIsReportedFailed_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("ids") << QByteArray("ids");
        QTest::newRow("version") << QByteArray("version");
    }

    void stalledReaderIsReportedFailed()
    {
        QFETCH(QByteArray, target);
        const bool ids = target == "ids";
        // With a 300 ms margin the watchdog gives up after about 8.3 s, inside the 11 s allowed
        // below and well before the 12 s reply.
        m_device->setWatchdogMargin(300);
        // The reader answers 12 s late, past the frame's 8 s and the margin.
        QVERIFY(m_harness.control("delay 12000 " + target));
        QSignalSpy idSpy(m_device, &miradevice::IDReady);
        QSignalSpy versionSpy(m_device, &miradevice::VersionReady);
        QSignalSpy &spy = ids ? idSpy : versionSpy;
        int ticks = 0;
        QTimer ticker;
        // A 20 ms ticker counts event-loop turns while the answer is awaited.
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        if (ids)
            m_device->Command0200();
        else
            m_device->Command0A01();
        QCOMPARE(spy.count(), 0); // the call returned before any answer
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 11000);
        // The caller's thread went on with its events all along.
        QVERIFY2(ticks > 100, QByteArray::number(ticks).constData());
        QCOMPARE(spy.first().at(ids ? 2 : 1).toBool(), false);
        if (ids)
            QCOMPARE(spy.first().at(0).toByteArray(), QByteArray("device is not connected"));

        // The late answer is dropped; the reader serves the next command.
        QVERIFY(m_harness.control("hold off"));
        idSpy.clear();
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(idSpy.count(), 1, 20000);
        QVERIFY(idSpy.first().at(2).toBool());
        // The version row got its one failure and no second answer; the ids row got no version
        // answer at all.
        QCOMPARE(versionSpy.count(), ids ? 0 : 1);
        QTest::qWait(50);
        // The late answer must not show up as a second IDReady.
        QCOMPARE(idSpy.count(), 1);
    }

    // A command's time counts from when the reader's thread starts it: one
    // still inside the reader (abandoned by its watchdog, or withdrawn by its
    // caller) does not eat the time of the command after it.
    void deadlineCountsFromTheCommandsStart_data()
    {
        QTest::addColumn<bool>("withdrawn");
        QTest::newRow("version abandoned by its watchdog") << false;
        QTest::newRow("card read withdrawn by its caller") << true;
    }

    void deadlineCountsFromTheCommandsStart()
    {
        QFETCH(bool, withdrawn);
        m_device->setWatchdogMargin(300);
        const int from = m_harness.eventCount();
        QSignalSpy versions(m_device, &miradevice::VersionReady);
        QSignalSpy answers(m_device, &miradevice::TradeAnswered);
        if (withdrawn) {
            QVERIFY(m_harness.control("stall trade"));
            // Command0208 returns the request's id, which cancel() takes.
            const quint64 read = m_device->Command0208(QByteArray(1, '\x0a'), "707", "100",
                                                       "u1app1extra", kCheckKey);
            // "held" shows that the simulator is holding the command, so the read is already
            // running on the reader.
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(),
                                     kWaitMs);
            m_device->cancel(read);
        } else {
            QVERIFY(m_harness.control("stall version"));
            m_device->Command0A01();
            QTRY_COMPARE_WITH_TIMEOUT(versions.count(), 1, 11000);
            QCOMPARE(versions.first().at(1).toBool(), false);
        }
        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        // Past the ids' own 8 s and margin, while the reader still holds the
        // first command: the ids have not even been asked yet.
        QTest::qWait(8 * 1000 + 300 + 700);
        QCOMPARE(ids.count(), 0);
        QVERIFY(m_harness.control("hold off"));
        QVERIFY(m_harness.control("release"));
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        QVERIFY(ids.first().at(2).toBool());
        // The withdrawn read is never answered, and only the watchdog row gets its version
        // failure.
        QCOMPARE(answers.count(), 0);
        QCOMPARE(versions.count(), withdrawn ? 0 : 1);
    }

    // A card read's answer goes to the request that asked for it and to no
    // other: a withdrawn read (its page gone, its amount no longer the
    // trade's) never answers the read that followed it.
    void withdrawnReadAnswersNobody_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("withdrawn while queued") << false;
        QTest::newRow("withdrawn while the reader waits for the card") << true;
    }

    void withdrawnReadAnswersNobody()
    {
        QFETCH(bool, running);
        const int from = m_harness.eventCount();
        QSignalSpy answers(m_device, &miradevice::TradeAnswered);
        if (running) {
            // The first read ends as a time-out once the reader lets it go.
            QVERIFY(m_harness.control("fault timeout trade"));
            QVERIFY(m_harness.control("stall trade"));
        } else {
            // In this row the stalled ids hold the reader, so the first read waits in the queue
            // and is withdrawn there.
            QVERIFY(m_harness.control("stall ids"));
            m_device->Command0200();
        }
        const quint64 first =
            m_device->Command0208(QByteArray(1, '\x0a'), "707", "100", "u1app1extra", kCheckKey);
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(), kWaitMs);
        m_device->cancel(first);
        QVERIFY(m_harness.control("fault none"));
        QVERIFY(m_harness.control("hold off"));
        const quint64 second =
            m_device->Command0208(QByteArray(1, '\x0a'), "708", "200", "u1app1extra", kCheckKey);
        // Each read gets its own id, which TradeAnswered carries as argument 0.
        QVERIFY(second != first);
        QVERIFY(m_harness.control("release"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
        // 300 ms more gives a late answer for the first read time to appear.
        QTest::qWait(300);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.first().at(0).toULongLong(), second);
        QVERIFY2(answers.first().at(4).toBool(), qPrintable(answers.first().at(5).toString()));
        const QList<QByteArray> reads = m_harness.eventsStartingWith("trade ", from);
        // A read withdrawn while running had already reached the reader, so two trade lines are
        // logged; one withdrawn while queued never did.
        QCOMPARE(reads.size(), running ? 2 : 1);
        QVERIFY2(reads.last().contains(" money=200 "), reads.last().constData());
    }

    // A chip card's read withdrawn while the reader waits for the PIN: the
    // transaction stops at its next card step, nothing goes to the reader for
    // encryption, the reader is shown idle and let go.
    void withdrawnChipReadEndsTheCardExchange()
    {
        QVERIFY(m_harness.control("card chip dda"));
        // The PIN step is held, so the read is withdrawn while the reader waits for the PIN.
        QVERIFY(m_harness.control("stall pin"));
        const int from = m_harness.eventCount();
        QSignalSpy ready(m_device, &miradevice::TradeReady);
        const quint64 read =
            m_device->Command0208(QByteArray(1, '\x0a'), "707", "100", "u1app1extra", kCheckKey);
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(), kWaitMs);
        m_device->cancel(read);
        QVERIFY(m_harness.control("hold off"));
        QVERIFY(m_harness.control("release"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("display 03", from).isEmpty(),
                                 kWaitMs);
        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        QVERIFY(ids.first().at(2).toBool());
        QCOMPARE(ready.count(), 0);
        // No TradeReady and no encryption request follow the withdrawal.
        QCOMPARE(m_harness.eventsStartingWith("chipdata", from).size(), 0);
    }

    // The reader object goes at quit: its thread ends first, within a bound,
    // the reader is shown idle and its connection closed on that thread,
    // whether a chip trade waits for the issuer's answer or for the PIN.
    void endingTheReaderEndsItsWork_data()
    {
        QTest::addColumn<bool>("atPin");
        QTest::newRow("chip trade waiting for the issuer's answer") << false;
        QTest::newRow("chip trade waiting for the PIN") << true;
    }

    void endingTheReaderEndsItsWork()
    {
        QFETCH(bool, atPin);
        QVERIFY(m_harness.control("card chip dda"));
        if (atPin)
            QVERIFY(m_harness.control("stall pin"));
        const int from = m_harness.eventCount();
        // A separate device that is not the shared instance, so that deleting it leaves the other
        // tests their reader.
        auto *device = new miradevice;
        QSignalSpy ids(device, &miradevice::IDReady); // the ids key the trade MAC
        device->Command0200();
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kWaitMs);
        QSignalSpy ready(device, &miradevice::TradeReady);
        device->Command0208(QByteArray(1, '\x0a'), "707", "100", "u1app1extra", kCheckKey);
        if (atPin) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(),
                                     kWaitMs);
        } else {
            // In this row the trade has gone online, so the kernel connection is open and waiting
            // for the host answer.
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, kWaitMs);
            QVERIFY(ready.first().at(3).toBool());
        }
        QElapsedTimer clock;
        clock.start();
        delete device;
        // Destruction must return within ShutdownWaitMs plus 1 s, even while the PIN step is still
        // held.
        QVERIFY2(clock.elapsed() < miradevice::ShutdownWaitMs + 1000,
                 QByteArray::number(clock.elapsed()).constData());
        if (atPin) {
            QVERIFY(m_harness.control("hold off"));
            QVERIFY(m_harness.control("release"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("display 03", from).isEmpty(),
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!EmvKernel::instance().isOpen(), kWaitMs);
        // Encryption took place only when the trade got past the PIN before the device was
        // deleted.
        QCOMPARE(m_harness.eventsStartingWith("chipdata", from).size(), atPin ? 0 : 1);
    }

    void workersUsePcscReader()
    {
        // Makes the workers take the PC/SC reader.
        ZVManager::serialReader = false;
        const int from = m_harness.eventCount();
        // 16 + 2 + 110 = 128 bytes, one chunk that loads kCheckKey again, so the check key stays
        // the one the other tests use.
        UpdateKeyThread keyWorker(kCheckKey + QByteArray::fromHex("0001") + QByteArray(110, '\0'));
        QSignalSpy keySpy(&keyWorker, &UpdateKeyThread::UpdateKeyResultReady);
        keyWorker.start();
        QVERIFY(keySpy.wait(20000));
        stopWorker(&keyWorker);
        QCOMPARE(keySpy.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith("keys adopted", from).size(), 1);

        UpdateVersionThread versionWorker(QByteArray(200, '\x42'));
        QSignalSpy versionSpy(&versionWorker, &UpdateVersionThread::UpdateVersionResultReady);
        versionWorker.start();
        QVERIFY(versionSpy.wait(20000));
        stopWorker(&versionWorker);
        QCOMPARE(versionSpy.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith("firmware adopted bytes=200", from).size(), 1);
    }

private:
    static QByteArray KernelFrames_cardInUse();
};

// Hex text, compared with what follows the 00 prefix of the last display line in
// chipCardGoesOnline.
QByteArray TestMiradevicePcsc::KernelFrames_cardInUse()
{
    // GBK "卡片使用中", line break, "请返回客户端操作".
    return QByteArray("BFA8C6ACCAB9D3C3D6D0") + "000A" + "C7EBB7B5BBD8BFCDBBA7B6CBB2D9D7F7";
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestMiradevicePcsc)
#include "tst_miradevice_pcsc.moc"
