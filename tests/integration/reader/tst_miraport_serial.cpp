/*
 * Runs MiraPort against SimReaderProcess over the simulator's pseudo-terminal. Each test starts a
 * fresh simulator with control lines, opens MiraPort on its port and gives it the MAC key derived
 * from the simulator's reader.ini. It then issues a command and checks both MiraPort's signals and
 * the event lines the simulator prints. init resets ZVManager's static card state, which outlives
 * each test function, and cleanup closes the port before the simulator goes. startCommand and
 * results serve the data-driven tests that accept any of three commands, folding every signal into
 * one list of "ok" and "failed" strings.
 */
#include "MiraCodec.h"
#include "MiraPort.h"
#include "SessionMacKey.h"
#include "SimReaderProcess.h"
#include "ZVManager.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// A fixed trade time lets the chip event lines below be compared as whole strings.
QByteArray tradeTime()
{
    return QByteArrayLiteral("20150108123456");
}

} // namespace

// MiraPort against the reader simulator over a real pseudo-terminal.
class TestMiraPortSerial : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void posId();
    void posIdWithoutAnswerTimesOut();
    void swipeMagstripe_data();
    void swipeMagstripe();
    void swipeFailures_data();
    void swipeFailures();
    void cardHeldBack();
    void wrongMacIsRefused();
    void silentReaderEndsAfterItsTimeOut();
    void unplugEndsTheCommand();
    void behaviourSwitchedOverTheControlPort();
    void chipFollowUp_data();
    void chipFollowUp();
    void chipTradeDeclined();
    void writeIc_data();
    void writeIc();
    void keyLoad_data();
    void keyLoad();
    void keyLoadFailures_data();
    void keyLoadFailures();
    void lateAnswerIsDropped_data();
    void lateAnswerIsDropped();
    void malformedOrForeignReplyIsRefused_data();
    void malformedOrForeignReplyIsRefused();
    void closingThePortEndsTheCommand_data();
    void closingThePortEndsTheCommand();

private:
    // Data rows store these as int, and the tests cast them back with Command(...).
    enum Command { PosIdCommand, SwipeCommand, KeyLoadCommand };

    bool startReader(const QStringList &settings = {});
    // Starts the command; the reader's time-out for a swipe is `swipeTimeout`.
    void startCommand(Command command, int swipeTimeout = 60);
    // Results of every kind reported so far, as "ok" or "failed RESPERR".
    QStringList results() const;

    // These are created only by startCommand, and results dereferences all three, so results must
    // not be called before startCommand.
    std::unique_ptr<QSignalSpy> m_ids, m_trades, m_keys;

    std::unique_ptr<SimReaderProcess> m_sim;
    std::unique_ptr<MiraPort> m_port;
};

void TestMiraPortSerial::init()
{
    // The port must only ever be used from its own thread.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier|another thread")));
    // These statics are read and written by MiraPort's trades. Without this reset, a chip card
    // seen in one test would carry into the next.
    ZVManager::tradeType = 0;
    ZVManager::chipCard = false;
    ZVManager::iccData.clear();
    ZVManager::cardSeqNum.clear();
}

void TestMiraPortSerial::cleanup()
{
    // The port is closed and destroyed first, then the simulator is killed by its destructor, so
    // MiraPort never reads from a terminal whose other end has already gone.
    if (m_port)
        m_port->ClosePort();
    m_port.reset();
    m_sim.reset();
}

bool TestMiraPortSerial::startReader(const QStringList &settings)
{
    m_sim = std::make_unique<SimReaderProcess>();
    if (!m_sim->start(settings))
        return false;
    m_port = std::make_unique<MiraPort>();
    m_port->InitPort(m_sim->portName());
    if (!m_port->isOpen())
        return false;
    // The key comes from the same reader.ini values the simulator uses. A mismatch shows up as a
    // swipe refused for its MAC, as wrongMacIsRefused checks.
    m_port->setMacKey(sessionMacKey(m_sim->readerValue(QStringLiteral("reader/check_key")),
                                    m_sim->readerValue(QStringLiteral("reader/terminal_id"))));
    return true;
}

void TestMiraPortSerial::posId()
{
    // "split 3" cuts the reply over three writes, so the port must reassemble it before emitting.
    QVERIFY(startReader({QStringLiteral("split 3")}));
    QSignalSpy spy(m_port.get(), &MiraPort::IDReady);
    m_port->CommandPosIdInfo();
    QVERIFY(spy.wait());
    const QList<QVariant> args = spy.takeFirst();
    // readerValue gives uppercase hex text, so the PSAM id bytes are turned into the same form.
    // The terminal id is compared byte for byte with its text.
    QCOMPARE(args.at(0).toByteArray().toHex().toUpper(),
             m_sim->readerValue(QStringLiteral("reader/psam_id")).toLatin1());
    QCOMPARE(args.at(1).toByteArray(),
             m_sim->readerValue(QStringLiteral("reader/terminal_id")).toLatin1());
    QCOMPARE(args.at(2).toBool(), true);
    QVERIFY(args.at(3).toByteArray().isEmpty());
    // The rx event confirms that the simulator received the pos-id command frame with the time-out
    // field shown.
    QVERIFY(!m_sim->waitEvent("rx 211000 timeout=10").isEmpty());
    // The pos-id timer was stopped: no second signal.
    QVERIFY(!spy.wait(MiraPort::kPosIdTimeoutMs + 500));
}

void TestMiraPortSerial::posIdWithoutAnswerTimesOut()
{
    QVERIFY(startReader({QStringLiteral("fault silent posid")}));
    QSignalSpy spy(m_port.get(), &MiraPort::IDReady);
    m_port->CommandPosIdInfo();
    // With no answer, the port's own pos-id timer must end the command. The extra 2 s covers a
    // late timer on a busy machine.
    QVERIFY(spy.wait(MiraPort::kPosIdTimeoutMs + 2000));
    const QList<QVariant> args = spy.takeFirst();
    QVERIFY(args.at(0).toByteArray().isEmpty());
    QVERIFY(args.at(1).toByteArray().isEmpty());
    QCOMPARE(args.at(2).toBool(), false);
}

void TestMiraPortSerial::swipeMagstripe_data()
{
    QTest::addColumn<QStringList>("settings");
    // continues is the number of continue frames the simulator should receive, one for each
    // still-working reply it sent.
    QTest::addColumn<int>("continues");
    QTest::newRow("plain") << QStringList{} << 0;
    QTest::newRow("three still-working replies of each kind")
        << QStringList{QStringLiteral("busy 3 mix")} << 3;
    QTest::newRow("reply split over five writes") << QStringList{QStringLiteral("split 5")} << 0;
    QTest::newRow("garbage before every reply")
        << QStringList{QStringLiteral("garbage on"), QStringLiteral("busy 2 41")} << 2;
    QTest::newRow("everything at once")
        << QStringList{QStringLiteral("garbage on"), QStringLiteral("busy 2 mix"),
                       QStringLiteral("split 7")}
        << 2;
}

void TestMiraPortSerial::swipeMagstripe()
{
    QFETCH(QStringList, settings);
    QFETCH(int, continues);
    QVERIFY(startReader(settings));
    // chipCard is set true first, so the check below shows that a magstripe result clears it.
    ZVManager::chipCard = true;
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    // The extra field has a NUL inside it. The simulator's event below is expected to show only
    // "AB", the bytes before the NUL.
    m_port->CommandSwipe(100, "12345", QByteArray("AB\0ignored", 10), 60, tradeTime());
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.takeFirst();
    const QByteArray track = args.at(0).toByteArray();
    QVERIFY(track.size() > 1);
    // The track is passed on with its leading length byte, so a 38-byte track starts with 37.
    QCOMPARE(quint8(track[0]), track.size() - 1); // handed on with its length byte
    QCOMPARE(args.at(1).toByteArray().size(), 12);
    QCOMPARE(args.at(2).toByteArray().size(), 8);
    QCOMPARE(args.at(3).toBool(), true);
    QCOMPARE(args.at(4).toString(), QString());
    QCOMPARE(ZVManager::chipCard, false);

    const QByteArray swipe = m_sim->waitEvent("swipe ");
    // mac=ok shows that the simulator checked the command's MAC against the key set in
    // startReader.
    QCOMPARE(swipe, QByteArray("swipe mode=0A random=123 amount=100 extra=AB mac=ok"));
    // Each still-working reply must draw exactly one continue frame, and each carries the swipe's
    // 60 s time-out.
    QCOMPARE(m_sim->countEvents("rx 221010 timeout=60"), continues);
}

void TestMiraPortSerial::swipeFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("resperr");
    QTest::newRow("cancelled at the reader")
        << QStringLiteral("fault cancel") << QStringLiteral("0a");
    QTest::newRow("reader time-out") << QStringLiteral("fault timeout") << QStringLiteral("01");
    QTest::newRow("card read error") << QStringLiteral("fault readerror") << QStringLiteral("0b");
    // A refused packet has no reader error code, so the row expects an empty string.
    QTest::newRow("other packet type") << QStringLiteral("fault refuse") << QString();
}

void TestMiraPortSerial::swipeFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, resperr);
    // Each fault comes after one still-working reply, so the failure arrives on a swipe that has
    // already been continued.
    QVERIFY(startReader({fault, QStringLiteral("busy 1 42")}));
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(1, "001", "x", 60, tradeTime());
    QVERIFY(spy.wait());
    const QList<QVariant> args = spy.takeFirst();
    QVERIFY(args.at(0).toByteArray().isEmpty());
    QVERIFY(args.at(1).toByteArray().isEmpty());
    QVERIFY(args.at(2).toByteArray().isEmpty());
    QCOMPARE(args.at(3).toBool(), false);
    QCOMPARE(args.at(4).toString(), resperr);
}

// The cardholder takes a while to present the card: the swipe waits for it
// and then succeeds.
void TestMiraPortSerial::cardHeldBack()
{
    QVERIFY(startReader({QStringLiteral("cardwait 3000")}));
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    // With a 3000 ms card wait, no result may come in the first 2 s, but one must come within the
    // next 5 s.
    QVERIFY(!spy.wait(2000));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().at(3).toBool(), true);
    QVERIFY(!m_sim->waitEvent("held 3000ms").isEmpty());
    // Only the swipe waits: the reader's ids come well before a held answer
    // would.
    QSignalSpy ids(m_port.get(), &MiraPort::IDReady);
    // This checks that the held answer applied only to the swipe: a pos-id right after it must
    // answer within 2 s.
    m_port->CommandPosIdInfo();
    QVERIFY(ids.wait(2000));
    QCOMPARE(ids.first().at(2).toBool(), true);
}

void TestMiraPortSerial::wrongMacIsRefused()
{
    QVERIFY(startReader());
    // This overrides the key startReader set, so the simulator's MAC check fails and the swipe
    // must end as a failure.
    m_port->setMacKey(QByteArray::fromHex("0102030405060708"));
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait());
    QCOMPARE(spy.first().at(3).toBool(), false);
    QVERIFY(!m_sim->waitEvent("swipe refused mac").isEmpty());
}

void TestMiraPortSerial::silentReaderEndsAfterItsTimeOut()
{
    QVERIFY(startReader({QStringLiteral("fault silent swipe")}));
    // The reader's own time-out is 1 s, plus a 300 ms margin. No result may come by 800 ms, and
    // one must come within the following 3 s, carrying the reader's time-out code "01".
    m_port->setReplyGuardMargin(300);
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(100, "123", "AB", 1, tradeTime());
    QVERIFY(!spy.wait(800)); // the reader's own second has not passed yet
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.first().at(3).toBool(), false);
    QCOMPARE(spy.first().at(4).toString(), QStringLiteral("01"));
}

void TestMiraPortSerial::unplugEndsTheCommand()
{
    // After the unplug, the swipe must fail once with "disconnected", and the port must close
    // itself once the simulator process has ended.
    QVERIFY(startReader({QStringLiteral("fault unplug swipe")}));
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    QSignalSpy gone(m_port.get(), &MiraPort::readerGone);
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(3).toBool(), false);
    QCOMPARE(spy.first().at(4).toString(), QStringLiteral("disconnected"));
    QVERIFY(m_sim->waitFinished());
    QTRY_VERIFY(!m_port->isOpen());
    QVERIFY(!spy.wait(300));
    // Told once, however many failed reads came before the port was closed.
    QCOMPARE(gone.count(), 1);
}

void TestMiraPortSerial::behaviourSwitchedOverTheControlPort()
{
    // This test builds the simulator by hand instead of calling startReader, because startReader
    // never asks for a control port.
    m_sim = std::make_unique<SimReaderProcess>();
    QVERIFY(m_sim->start({}, true));
    m_port = std::make_unique<MiraPort>();
    m_port->InitPort(m_sim->portName());
    m_port->setMacKey(sessionMacKey(m_sim->readerValue(QStringLiteral("reader/check_key")),
                                    m_sim->readerValue(QStringLiteral("reader/terminal_id"))));

    QTcpSocket control;
    // The port is the one the simulator printed at start, read by SimReaderProcess::start.
    control.connectToHost(QHostAddress::LocalHost, m_sim->controlPort());
    QVERIFY(control.waitForConnected(5000));
    control.write("fault cancel swipe\n");
    QTRY_VERIFY(control.canReadLine());
    // Each control line is acknowledged by echoing it after "ok ", the same check
    // SimReaderProcess::control makes.
    QCOMPARE(control.readLine(), QByteArray("ok fault cancel swipe\n"));

    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait());
    QCOMPARE(spy.first().at(4).toString(), QStringLiteral("0a"));

    // Only the acknowledgement's arrival is awaited. The next swipe then succeeds, and the spy
    // already holds the first result, so the second result is at index 1.
    control.write("fault none\n");
    QTRY_VERIFY(control.canReadLine());
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait());
    QCOMPARE(spy.at(1).at(3).toBool(), true);
}

// The expected chip lines show the amount as its digits right-aligned in eight places with F
// filling the left: 100 gives FFFFF100, 0 gives FFFFFFF0, and 12345678 fills all eight. The trade
// time is followed by FF.
void TestMiraPortSerial::chipFollowUp_data()
{
    QTest::addColumn<int>("tradeType");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QByteArray>("chipEvent");
    QTest::newRow("sale of 100")
        << 0 << 100 << QStringList{}
        << QByteArray("chip mode=00 type=09 time=20150108123456FF amount=FFFFF100 filler=0000 "
                      "currency=0156");
    QTest::newRow("balance query, still-working replies to both commands")
        << 2 << 0 << QStringList{QStringLiteral("busy 2 mix")}
        << QByteArray("chip mode=00 type=05 time=20150108123456FF amount=FFFFFFF0 filler=0000 "
                      "currency=0156");
    QTest::newRow("8-digit amount, split replies")
        << 0 << 12345678 << QStringList{QStringLiteral("split 9")}
        << QByteArray("chip mode=00 type=09 time=20150108123456FF amount=12345678 filler=0000 "
                      "currency=0156");
}

void TestMiraPortSerial::chipFollowUp()
{
    QFETCH(int, tradeType);
    QFETCH(int, amount);
    QFETCH(QStringList, settings);
    QFETCH(QByteArray, chipEvent);
    // Every row presents a chip card on top of its own settings.
    settings << QStringLiteral("card chip");
    QVERIFY(startReader(settings));
    ZVManager::tradeType = tradeType;
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(amount, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait());
    // The swipe part of a chip trade must emit nothing by itself. Only the chip trade's end gives
    // the single result.
    QCOMPARE(spy.count(), 1); // nothing after the swipe part, one result for the chip trade
    const QList<QVariant> args = spy.takeFirst();
    QCOMPARE(args.at(3).toBool(), true);
    QVERIFY(args.at(0).toByteArray().size() > 1);
    QCOMPARE(args.at(1).toByteArray().size(), 12);
    QCOMPARE(args.at(2).toByteArray().size(), 8);
    // After the result, the port is still in its ChipTrade state.
    QCOMPARE(m_port->state(), int(MiraPort::ChipTrade));
    QCOMPARE(ZVManager::chipCard, true);
    QCOMPARE(ZVManager::cardSeqNum, QStringLiteral("001"));
    // The ICC data must be uppercase hex text, which the comparison with its own toUpper()
    // confirms.
    QVERIFY(ZVManager::iccData.startsWith(QStringLiteral("9F2608")));
    QCOMPARE(ZVManager::iccData, ZVManager::iccData.toUpper());
    QCOMPARE(m_sim->waitEvent("chip "), chipEvent);
}

void TestMiraPortSerial::chipTradeDeclined()
{
    // With a declined chip result, the trade fails with no reader error code and no track, while
    // chipCard stays true.
    QVERIFY(startReader({QStringLiteral("card chip"), QStringLiteral("chipresult 01")}));
    QSignalSpy spy(m_port.get(), &MiraPort::TradeReady);
    m_port->CommandSwipe(100, "123", "AB", 60, tradeTime());
    QVERIFY(spy.wait());
    QCOMPARE(spy.first().at(3).toBool(), false);
    QCOMPARE(spy.first().at(4).toString(), QString());
    QVERIFY(spy.first().at(0).toByteArray().isEmpty());
    QCOMPARE(ZVManager::chipCard, true);
}

void TestMiraPortSerial::writeIc_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("result");
    QTest::newRow("accepted") << QStringList{} << QStringLiteral("03");
    QTest::newRow("declined by the card")
        << QStringList{QStringLiteral("writeic 02")} << QStringLiteral("02");
    // Here a 0x23 reply draws a continue frame and the write still succeeds. A 0x41 reply, which a
    // swipe treats as still working, ends the write with "01".
    QTest::newRow("0x23 asks for a continue frame")
        << QStringList{QStringLiteral("busy 2 23")} << QStringLiteral("03");
    QTest::newRow("0x41 is a failure here")
        << QStringList{QStringLiteral("busy 1 41")} << QStringLiteral("01");
    QTest::newRow("reader time-out")
        << QStringList{QStringLiteral("fault timeout")} << QStringLiteral("01");
}

void TestMiraPortSerial::writeIc()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, result);
    QVERIFY(startReader(settings));
    QSignalSpy spy(m_port.get(), &MiraPort::WriteIcReady);
    // The argument is hex text. Its 20 plus 4 characters make 12 bytes, which matches the
    // payload=12 in the rx event below.
    m_port->CommandWriteIc("910a1122334455667788"
                           "3030");
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toString(), result);
    QVERIFY(!m_sim->waitEvent("rx 211640 timeout=60 payload=12").isEmpty());
}

void TestMiraPortSerial::keyLoad_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("settings");
    QTest::newRow("256 bytes") << 256 << QStringList{};
    QTest::newRow("512 bytes, replies split") << 512 << QStringList{QStringLiteral("split 2")};
}

void TestMiraPortSerial::keyLoad()
{
    QFETCH(int, size);
    QFETCH(QStringList, settings);
    QVERIFY(startReader(settings));
    QByteArray envelope(size, '\0');
    // Bytes i*13+1 make each 128-byte chunk differ, so a chunk sent twice or out of order shows up
    // in the simulator's check.
    for (int i = 0; i < size; ++i)
        envelope[i] = char(i * 13 + 1);
    // The simulator reports these two bytes as version=7 in its "keys adopted" line.
    envelope[16] = 0x00;
    envelope[17] = 0x07;
    QSignalSpy spy(m_port.get(), &MiraPort::UpdateKeyTaskCompleted);
    m_port->CommandUpdateKey(envelope, 0);
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toBool(), true);
    // There is one keychunk event per 128-byte chunk, at offsets 0, 8, 16 and so on. A 256-byte
    // envelope gives offsets 0 and 8.
    for (int i = 0; i < size / 128; ++i)
        QVERIFY2(!m_sim->waitEvent("keychunk offset=" + QByteArray::number(i * 8)).isEmpty(),
                 qPrintable(QString::number(i)));
    QCOMPARE(m_sim->waitEvent("keys adopted"),
             "keys adopted version=7 bytes=" + QByteArray::number(size));
    // Each chunk travels in one frame of 130 payload bytes, followed by exactly one frame with an
    // empty payload and a 180 s time-out.
    QCOMPARE(m_sim->countEvents("rx 214000 timeout=10 payload=130"), size / 128);
    QCOMPARE(m_sim->countEvents("rx 214010 timeout=180 payload=0"), 1);
    // After adoption, the simulator's check_key becomes the envelope's first 16 bytes as uppercase
    // hex.
    QCOMPARE(m_sim->readerValue(QStringLiteral("reader/check_key")),
             QString::fromLatin1(envelope.left(16).toHex().toUpper()));
}

void TestMiraPortSerial::keyLoadFailures_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("size");
    QTest::newRow("chunk refused") << QStringList{QStringLiteral("fault refuse keychunk")} << 256;
    QTest::newRow("execute fails") << QStringList{QStringLiteral("keyexec 01")} << 256;
    // 200 bytes is not a multiple of 128, and 0 bytes is empty. Both must end with a failed
    // result, just like a refused chunk or a failed execute.
    QTest::newRow("not whole chunks") << QStringList{} << 200;
    QTest::newRow("empty envelope") << QStringList{} << 0;
}

void TestMiraPortSerial::keyLoadFailures()
{
    QFETCH(QStringList, settings);
    QFETCH(int, size);
    QVERIFY(startReader(settings));
    QSignalSpy spy(m_port.get(), &MiraPort::UpdateKeyTaskCompleted);
    m_port->CommandUpdateKey(QByteArray(size, '\x11'), 0);
    // QTRY_COMPARE is used because some of these failures may be reported synchronously and others
    // only after the reader answers.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toBool(), false);

    // A later load starts again from the first chunk.
    QVERIFY(m_sim->control("reset"));
    m_port->CommandUpdateKey(QByteArray(256, '\x22'), 0);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
}

void TestMiraPortSerial::startCommand(Command command, int swipeTimeout)
{
    // The spies are recreated on every call, so results counts only the signals of the command
    // started here.
    m_ids = std::make_unique<QSignalSpy>(m_port.get(), &MiraPort::IDReady);
    m_trades = std::make_unique<QSignalSpy>(m_port.get(), &MiraPort::TradeReady);
    m_keys = std::make_unique<QSignalSpy>(m_port.get(), &MiraPort::UpdateKeyTaskCompleted);
    switch (command) {
    case PosIdCommand:
        m_port->CommandPosIdInfo();
        break;
    case SwipeCommand:
        m_port->CommandSwipe(100, "123", "AB", swipeTimeout, tradeTime());
        break;
    case KeyLoadCommand:
        m_port->CommandUpdateKey(QByteArray(256, '\x33'), 0);
        break;
    }
}

QStringList TestMiraPortSerial::results() const
{
    QStringList out;
    // The pos-id and key-load signals carry no error text, so their failures read "failed " with a
    // trailing space. Trades add their fifth argument.
    for (const QList<QVariant> &ids : std::as_const(*m_ids))
        out << (ids.at(2).toBool() ? QStringLiteral("ok") : QStringLiteral("failed "));
    for (const QList<QVariant> &trade : std::as_const(*m_trades))
        out << (trade.at(3).toBool() ? QStringLiteral("ok")
                                     : QStringLiteral("failed ") + trade.at(4).toString());
    for (const QList<QVariant> &keys : std::as_const(*m_keys))
        out << (keys.at(0).toBool() ? QStringLiteral("ok") : QStringLiteral("failed "));
    return out;
}

// The reader answers after the port has given up on the command: the answer
// is nobody's. Each answer comes well over a second after the port gives up
// (the reader's time-out plus a 300 ms margin), so a busy machine running the
// port's timer late still sees them in that order. It must not report a second result for a failed
// command, send the next key chunk, or start a chip trade nobody asked for.
void TestMiraPortSerial::lateAnswerIsDropped_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("failure");
    QTest::newRow("swipe answered after its time-out")
        << QStringList{QStringLiteral("delay 2800 swipe")} << int(SwipeCommand)
        << QStringLiteral("failed 01");
    QTest::newRow("chip card's swipe answered after its time-out")
        << QStringList{QStringLiteral("card chip"), QStringLiteral("delay 2800 swipe")}
        << int(SwipeCommand) << QStringLiteral("failed 01");
    QTest::newRow("key chunk acknowledged after its time-out")
        << QStringList{QStringLiteral("delay 11600 keychunk")} << int(KeyLoadCommand)
        << QStringLiteral("failed ");
}

void TestMiraPortSerial::lateAnswerIsDropped()
{
    QFETCH(QStringList, settings);
    QFETCH(int, command);
    QFETCH(QString, failure);
    QVERIFY(startReader(settings));
    m_port->setReplyGuardMargin(300);
    // The 1 s applies only to the swipe. The key load uses MiraPort's own chunk time-out, hence
    // the 15 s bound below.
    startCommand(Command(command), 1); // the swipe: a reader time-out of 1 s
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 1, 15000);
    QCOMPARE(results(), QStringList{failure});
    // The answer arrives now; a moment for anything it would set off.
    QVERIFY(!m_sim->waitEvent("tx 24").isEmpty());
    QTest::qWait(1000);
    QCOMPARE(results(), QStringList{failure});
    // Only the first command frame may reach the simulator: no chip trade, no next chunk and no
    // continue frame follow the late answer.
    QCOMPARE(m_sim->countEvents("rx 21"), 1); // no chip trade, no next chunk, no execute
    QCOMPARE(m_sim->countEvents("rx 22"), 0);
    QCOMPARE(m_sim->countEvents("keys adopted"), 0);
}

// Replies whose fixed part or fields do not fit, or that name another
// command, are never taken as the command's success.
void TestMiraPortSerial::malformedOrForeignReplyIsRefused_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("result");
    const QString closed = QStringLiteral("failed disconnected");
    // The reply column is hex text for the simulator's raw control line. Rows expecting "failed
    // disconnected" end only when the test closes the port below.
    QTest::newRow("key execute, 4 bytes 4D 00 00 24")
        << QStringList{QStringLiteral("fault silent keyexec")} << int(KeyLoadCommand)
        << QByteArray("4D000024") << QStringLiteral("failed ");
    QTest::newRow("swipe, 4 bytes 4D 00 00 24")
        << QStringList{QStringLiteral("fault silent swipe")} << int(SwipeCommand)
        << QByteArray("4D000024") << closed;
    QTest::newRow("finished swipe with an empty payload")
        << QStringList{QStringLiteral("fault silent swipe")} << int(SwipeCommand)
        << MiraCodec::frame(0x24, 0x10, 0x10, 0, {}).toHex() << QStringLiteral("failed 0b");
    QTest::newRow("finished swipe cut after the track block")
        << QStringList{QStringLiteral("fault silent swipe")} << int(SwipeCommand)
        << MiraCodec::frame(0x24, 0x10, 0x10, 0, QByteArray::fromHex("000003AABBCC")).toHex()
        << QStringLiteral("failed 0b");
    QByteArray posIdBody = QByteArray::fromHex("085053414D00000001");
    posIdBody += QByteArray::fromHex("0A31303030303030303031");
    // The pos-id reply is well formed but answers another command. The swipe must keep waiting
    // until the port closes.
    QTest::newRow("swipe answered with a pos-id reply")
        << QStringList{QStringLiteral("fault silent swipe")} << int(SwipeCommand)
        << MiraCodec::frame(0x24, 0x10, 0x00, 0, posIdBody).toHex() << closed;
}

void TestMiraPortSerial::malformedOrForeignReplyIsRefused()
{
    QFETCH(QStringList, settings);
    QFETCH(int, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);
    QVERIFY(startReader(settings));
    startCommand(Command(command));
    // The simulator's "fault silent" line shows the command frame has arrived and gone unanswered,
    // so the raw reply lands while the command is waiting.
    QVERIFY(!m_sim->waitEvent("fault silent").isEmpty());
    QVERIFY(m_sim->control("raw " + reply));
    QTest::qWait(500);
    // What is still waiting ends as the port closes.
    if (results().isEmpty())
        m_port->ClosePort();
    QTRY_COMPARE(results().size(), 1);
    QCOMPARE(results(), QStringList{result});
}

void TestMiraPortSerial::closingThePortEndsTheCommand_data()
{
    QTest::addColumn<QString>("silence");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("result");
    QTest::newRow("pos id") << QStringLiteral("posid") << int(PosIdCommand)
                            << QStringLiteral("failed ");
    QTest::newRow("swipe") << QStringLiteral("swipe") << int(SwipeCommand)
                           << QStringLiteral("failed disconnected");
    QTest::newRow("key chunk") << QStringLiteral("keychunk") << int(KeyLoadCommand)
                               << QStringLiteral("failed ");
}

void TestMiraPortSerial::closingThePortEndsTheCommand()
{
    QFETCH(QString, silence);
    QFETCH(int, command);
    QFETCH(QString, result);
    QVERIFY(startReader({QStringLiteral("fault silent ") + silence}));
    startCommand(Command(command));
    QVERIFY(!m_sim->waitEvent("fault silent").isEmpty());
    // ClosePort is called while the command is still waiting for its answer.
    m_port->ClosePort();
    // At once, not by the command's time-out (5 s for the pos id, longer for
    // the others); the slack is for a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 1, 2500);
    QCOMPARE(results(), QStringList{result});
    // Waiting past the pos-id time-out shows that the command's own timer fires no second result
    // after the close.
    QTest::qWait(MiraPort::kPosIdTimeoutMs + 300);
    QCOMPARE(results(), QStringList{result});
}

QTEST_GUILESS_MAIN(TestMiraPortSerial)
#include "tst_miraport_serial.moc"
