/*
 * Brings the program's global session in ZVManager to the state a card trade needs, using the
 * server and reader simulators. logIn links the reader's identity file into the server's state
 * folder, reads the reader ids, then logs in and activates through ServerApi, storing the ids,
 * userid, opuid and tck. readSerial and readPcsc run one card read, on the serial worker thread or
 * on the PC/SC device, and store the track, PIN block and MAC as uppercase hex. Both steps wait on
 * Qt signals with QSignalSpy. readPcsc needs the tck that logIn stores, so logIn comes first.
 */
#include "CardSession.h"

#include "CommandThread3.h"
#include "JsonCodec.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// The account and password logIn puts into ZVManager before calling Login.
const QString kAccount = QStringLiteral("18600000001");
const QString kPassword = QStringLiteral("mira2demo");

// The reply of one server request, or an empty map with error set.
template <typename Send>
QVariantMap ask(void (ServerApi::*signal)(bool, const QString &), Send send, QString *error)
{
    // The spy exists before send() runs, so a signal emitted during send() is caught; the isEmpty
    // check then skips the wait.
    QSignalSpy spy(ServerApi::instance(), signal);
    send();
    if (spy.isEmpty() && !spy.wait(20000)) {
        *error = QStringLiteral("no server answer");
        return {};
    }
    // The signal carries (success, reply text); a reply counts only when both the flag is true and
    // respcd is "0000".
    const QString text = spy.first().at(1).toString();
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    if (!spy.first().at(0).toBool() ||
        reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000")) {
        *error = QStringLiteral("server refused: ") + text;
        return {};
    }
    return reply;
}

// Trades are told apart by their serial, the second of the day they were
// read: every read starts in a second of its own.
void waitForFreshSecond()
{
    // Kept across calls; on the first call it is empty and never equals a formatted time, so the
    // first read does not wait. Later calls poll every 20 ms until the second changes.
    static QString last;
    while (ZVManager::serverNow().toString(QStringLiteral("yyyyMMddHHmmss")) == last)
        QTest::qWait(20);
    last = ZVManager::serverNow().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// The reader signal carries (track, PIN block, MAC, success, message); for example the bytes 0x1a
// 0x2b are stored as "1A2B".
template <typename Reader, typename Start>
bool readCard(Reader *reader,
              void (Reader::*signal)(QByteArray, QByteArray, QByteArray, bool, QString),
              Start start, QString *error)
{
    QSignalSpy spy(reader, signal);
    start();
    if (spy.isEmpty() && !spy.wait(60000)) {
        *error = QStringLiteral("the reader did not answer");
        return false;
    }
    const QList<QVariant> result = spy.first();
    if (!result.at(3).toBool()) {
        *error = QStringLiteral("card not read: ") + result.at(4).toString();
        return false;
    }
    ZVManager::trackData = QString::fromLatin1(result.at(0).toByteArray().toHex().toUpper());
    ZVManager::cardPin = QString::fromLatin1(result.at(1).toByteArray().toHex().toUpper());
    ZVManager::macHex = QString::fromLatin1(result.at(2).toByteArray().toHex().toUpper());
    return true;
}

} // namespace

bool CardSession::logIn(const SimServerProcess &server, const QString &readerStateDir,
                        QString *error)
{
    return logIn(server.stateDir(), readerStateDir, error);
}

bool CardSession::logIn(const QString &serverStateDir, const QString &readerStateDir,
                        QString *error)
{
    // QFile::link fails when the link name already exists, so a reader.ini left there earlier is
    // removed first.
    const QString shared = QDir(serverStateDir).filePath(QStringLiteral("reader.ini"));
    const QString own = QDir(readerStateDir).filePath(QStringLiteral("reader.ini"));
    QFile::remove(shared);
    if (!QFile::link(own, shared)) {
        *error = QStringLiteral("cannot share ") + own;
        return false;
    }
    // The ids as the main window takes them from the reader.
    QSettings ini(own, QSettings::IniFormat);
    ZVManager::terminalId = ini.value(QStringLiteral("reader/terminal_id")).toString();
    ZVManager::psamId = ini.value(QStringLiteral("reader/psam_id")).toString().toLower();
    // An empty terminal id means the file or its reader/terminal_id key was missing.
    if (ZVManager::terminalId.isEmpty()) {
        *error = QStringLiteral("no reader identity in ") + own;
        return false;
    }

    ServerApi *api = ServerApi::instance();
    // Set before Login is called.
    ZVManager::userAccount = kAccount;
    ZVManager::password = kPassword;
    const QVariantMap login = ask(
        &ServerApi::LoginFinished, [api] { api->Login(); }, error);
    if (login.isEmpty())
        return false;
    ZVManager::userId = login.value(QStringLiteral("userid")).toString();
    ZVManager::opUid = login.value(QStringLiteral("opuid")).toString();
    ZVManager::loggedIn = true;
    const QVariantMap active = ask(
        &ServerApi::ActiveFinished, [api] { api->Active(); }, error);
    if (active.isEmpty())
        return false;
    // Kept for readPcsc, which sends it as bytes.
    ZVManager::tck = active.value(QStringLiteral("tck")).toString();
    return true;
}

bool CardSession::readSerial(MiraPort *port, QString *error)
{
    waitForFreshSecond();
    // The worker lives on the stack, so its thread is asked to quit and waited on, up to 5 s,
    // before the function returns.
    CommandThread3 worker(port);
    const bool ok = readCard(
        &worker, &CommandThread3::TrackInfoReady, [&] { worker.start(); }, error);
    worker.quit();
    worker.wait(5000);
    return ok;
}

bool CardSession::readPcsc(miradevice *device, QString *error)
{
    waitForFreshSecond();
    // The random value and extra data come from the same server time the fresh-second wait just
    // settled on.
    const CommandThread3::SwipeRequest request =
        CommandThread3::prepareSwipe(ZVManager::serverNow());
    const QByteArray money = ZVManager::txamt.toLatin1();
    // tck is stored as hex text; the device is given the raw bytes.
    const QByteArray tck = QByteArray::fromHex(ZVManager::tck.toLatin1());
    return readCard(
        device, &miradevice::TradeReady,
        [&] {
            device->Command0208(QByteArray(1, '\x0a'), request.random, money, request.extra, tck);
        },
        error);
}
