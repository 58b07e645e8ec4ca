/*
 * Tests MiraPort's receive path against a raw pseudo-terminal whose master end the test holds.
 * init opens a fresh pair for each test function. The test reads the command frame MiraPort writes
 * with readFrame, then answers by writing bytes to the master, and QSignalSpy checks what MiraPort
 * reports. Data rows cut one pos-id reply into different writes or surround it with other bytes.
 * Further tests cover commands on a port that is not open, the shared instance fetched from many
 * threads, and a late reply after a swipe has ended.
 */
#include "MiraCodec.h"
#include "MiraPort.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The body is two length-prefixed fields, one of 8 bytes and one of 4. The tests expect the first
// as IDReady's first argument and the second, as uppercase hex text, as its second argument.
QByteArray posIdReply()
{
    QByteArray body;
    body.append(char(8)).append(QByteArray::fromHex("5053414d00000001"));
    body.append(char(4)).append(QByteArray::fromHex("3130aabb"));
    return MiraCodec::frame(0x24, 0x10, 0x00, 0, body);
}

} // namespace

// The receive path of MiraPort fed byte by byte from the other side of a real
// pseudo-terminal: partial replies, several replies in one read, stray bytes.
class TestMiraPortReceive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void posIdReplyInPieces_data();
    void posIdReplyInPieces();
    void commandsWithoutAnOpenPortEndAtOnce();
    void accessorGivesOneInstance();
    void strayReplyAfterTheEndStartsNoWait();

private:
    // Reads one whole frame on the reader's side.
    QByteArray readFrame();
    void writeReply(const QByteArray &bytes);

    // These are the descriptors of the pseudo-terminal pair. They stay -1 until init opens them.
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
};

void TestMiraPortReceive::init()
{
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    // Raw mode keeps the terminal from echoing or translating bytes, so binary frames pass through
    // unchanged.
    QCOMPARE(openpty(&m_master, &m_slave, name, &raw, nullptr), 0);
    // MiraPort opens the slave by this path. The master is then made non-blocking so that
    // readFrame can poll it without hanging.
    m_slaveName = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

// Both ends are closed after each test function, and init opens a new pair for the next one.
void TestMiraPortReceive::cleanup()
{
    ::close(m_master);
    ::close(m_slave);
}

QByteArray TestMiraPortReceive::readFrame()
{
    QByteArray frame;
    QElapsedTimer timer;
    timer.start();
    const auto whole = [&frame] {
        // A frame is one byte, then a two-byte big-endian length in bytes 1 and 2, then that many
        // bytes plus one more. For example, length bytes 00 06 make the frame whole at 10 bytes.
        return frame.size() >= 3 &&
               frame.size() >= ((quint8(frame[1]) << 8) | quint8(frame[2])) + 4;
    };
    // After 5 s without a whole frame, whatever has been read is returned and the caller's
    // comparison fails.
    while (!whole() && timer.elapsed() < 5000) {
        char byte = 0;
        // Reading one byte at a time never takes bytes past the frame's end. When nothing is
        // there, the non-blocking read fails and qWait lets MiraPort's events run.
        if (::read(m_master, &byte, 1) == 1)
            frame.append(byte);
        else
            QTest::qWait(10);
    }
    return frame;
}

void TestMiraPortReceive::writeReply(const QByteArray &bytes)
{
    // A short or failed write fails the test at once.
    QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), bytes.size());
}

void TestMiraPortReceive::posIdReplyInPieces_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QByteArray>("tid");

    const QByteArray reply = posIdReply();
    QTest::newRow("whole") << QList<QByteArray>{reply} << 1 << QByteArray("3130AABB");
    QList<QByteArray> bytes;
    for (char c : reply)
        bytes.append(QByteArray(1, c));
    QTest::newRow("one byte a write") << bytes << 1 << QByteArray("3130AABB");
    QTest::newRow("header alone, then the rest")
        << QList<QByteArray>{reply.left(3), reply.mid(3)} << 1 << QByteArray("3130AABB");
    QTest::newRow("stray bytes before")
        << QList<QByteArray>{QByteArray::fromHex("00ff13"), reply} << 1 << QByteArray("3130AABB");
    // The bogus header claims more bytes than follow it. The row still expects exactly one reply
    // from the bytes after it in the same write.
    QTest::newRow("impossible length before, same write")
        << QList<QByteArray>{QByteArray::fromHex("4dffff") + reply} << 1 << QByteArray("3130AABB");
    // The second answers no command: the first ended the pos id.
    QTest::newRow("two replies in one write")
        << QList<QByteArray>{reply + reply} << 1 << QByteArray("3130AABB");
    QTest::newRow("a reply and half of the next")
        << QList<QByteArray>{reply + reply.left(5)} << 1 << QByteArray("3130AABB");
    // Only a header arrives, and it claims a length that never comes, so no IDReady may be
    // emitted.
    QTest::newRow("3 bytes claiming FFFF")
        << QList<QByteArray>{QByteArray::fromHex("4dffff")} << 0 << QByteArray();
    QByteArray badCheck = reply;
    // XOR with 0x5A always changes the last byte, so the check byte no longer matches. The row
    // still expects the reply to be taken.
    badCheck.back() = char(badCheck.back() ^ 0x5A);
    QTest::newRow("wrong check byte is accepted")
        << QList<QByteArray>{badCheck} << 1 << QByteArray("3130AABB");
}

void TestMiraPortReceive::posIdReplyInPieces()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, replies);
    QFETCH(QByteArray, tid);

    MiraPort port;
    port.InitPort(m_slaveName);
    QVERIFY(port.isOpen());
    QSignalSpy spy(&port, &MiraPort::IDReady);
    port.CommandPosIdInfo();
    // The command frame must be exactly this before any reply is written, and reading it also
    // empties the master side.
    QCOMPARE(readFrame().toHex(), QByteArray("4d00062110000a000070"));

    for (const QByteArray &bytes : writes) {
        QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), bytes.size());
        QTest::qWait(10); // let each write arrive as a read of its own
    }
    // QTRY_COMPARE waits up to its default time-out. The fixed 50 ms wait afterwards gives a
    // second, wrong signal time to turn up before the count is checked again.
    if (replies > 0)
        QTRY_COMPARE(spy.count(), replies);
    QTest::qWait(50);
    // With no reply expected there is nothing to wait for, so only the 50 ms window is checked for
    // silence.
    if (replies == 0) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QCOMPARE(spy.count(), replies);
    QCOMPARE(spy.first().at(1).toByteArray(), tid);
    QCOMPARE(spy.first().at(0).toByteArray().toHex(), QByteArray("5053414d00000001"));
    QCOMPARE(spy.first().at(2).toBool(), true);
}

void TestMiraPortReceive::commandsWithoutAnOpenPortEndAtOnce()
{
    MiraPort port;
    QSignalSpy trade(&port, &MiraPort::TradeReady);
    QSignalSpy writeIc(&port, &MiraPort::WriteIcReady);
    QSignalSpy keys(&port, &MiraPort::UpdateKeyTaskCompleted);
    // No port was ever opened, so each result is checked right after its call without waiting: the
    // failures are expected synchronously.
    port.CommandSwipe(100, "123", "AB", 60, "20150108123456");
    QCOMPARE(trade.count(), 1);
    QCOMPARE(trade.first().at(3).toBool(), false);
    QCOMPARE(trade.first().at(4).toString(), QStringLiteral("disconnected"));
    port.CommandWriteIc("00");
    QCOMPARE(writeIc.count(), 1);
    QCOMPARE(writeIc.first().at(0).toString(), QStringLiteral("01"));
    // A 256-byte envelope has whole chunks, so the failure here comes from the closed port and not
    // from the size.
    port.CommandUpdateKey(QByteArray(256, 'k'), 0);
    QCOMPARE(keys.count(), 1);
    QCOMPARE(keys.first().at(0).toBool(), false);

    // Closed after use: the same.
    port.InitPort(m_slaveName);
    QVERIFY(port.isOpen());
    // A port that was opened and then closed must fail the same way, at once and with
    // "disconnected".
    port.ClosePort();
    port.CommandSwipe(100, "123", "AB", 60, "20150108123456");
    QCOMPARE(trade.count(), 2);
    QCOMPARE(trade.at(1).at(4).toString(), QStringLiteral("disconnected"));
}

void TestMiraPortReceive::accessorGivesOneInstance()
{
    // Created on the GUI thread, as the main window does; then asked for from
    // many threads at once.
    MiraPort *created = MiraPort::instance();
    QCOMPARE(created->thread(), QThread::currentThread());
    QList<MiraPort *> seen(8, nullptr);
    QList<QThread *> threads;
    for (int i = 0; i < seen.size(); ++i)
        threads.append(QThread::create([&seen, i] { seen[i] = MiraPort::instance(); }));
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(5000));
        delete thread;
    }
    QVERIFY(seen.first() != nullptr);
    for (MiraPort *port : seen)
        QCOMPARE(port, seen.first());
    QCOMPARE(seen.first(), created);
}

void TestMiraPortReceive::strayReplyAfterTheEndStartsNoWait()
{
    constexpr int marginMs = 100;
    MiraPort port;
    // The margin is set before InitPort and the command, and kept short so that any wait it
    // started would end well inside the 500 ms below.
    port.setReplyGuardMargin(marginMs);
    port.InitPort(m_slaveName);
    QVERIFY(port.isOpen());
    QSignalSpy trade(&port, &MiraPort::TradeReady);
    port.CommandSwipe(100, "123", "AB", 60, "20150108123456");
    // Bytes 3 to 5 of the command frame identify the swipe, and reading the frame also empties the
    // master side.
    QCOMPARE(readFrame().mid(3, 3).toHex(), QByteArray("211010"));

    // The reader gives up on the card: the swipe has ended.
    writeReply(MiraCodec::frame(0x25, 0x10, 0x10, 0, {}));
    QTRY_COMPARE(trade.count(), 1);
    QCOMPARE(trade.at(0).at(4).toString(), QStringLiteral("01"));

    // A late "still working" reply belongs to no command: no continue frame
    // is written for it, and no second result turns up.
    writeReply(MiraCodec::frame(0x23, 0x10, 0x10, 0, {}));
    // 500 ms is far past the 100 ms margin. A read of -1 on the non-blocking master then shows
    // MiraPort wrote nothing back.
    QTest::qWait(500);
    char byte = 0;
    QCOMPARE(::read(m_master, &byte, 1), -1);
    QCOMPARE(trade.count(), 1);
}

QTEST_GUILESS_MAIN(TestMiraPortReceive)
#include "tst_miraport_receive.moc"
