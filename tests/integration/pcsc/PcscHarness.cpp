/*
 * Runs a private pcscd and the reader simulator as child processes for integration tests, and lets
 * a test drive the simulator and read what it reports. start() writes a reader.conf that names the
 * vpcd driver on a free port pair, starts pcscd on that folder and then the simulator on the same
 * port. It then waits for the simulator's "ca " line and for a reader with a card through the
 * PC/SC API. readSim() splits the simulator's stdout into lines in m_events; control(),
 * waitEvent() and eventsStartingWith() search those lines from an index the caller took with
 * eventCount(), so a test sees only what followed its own step. stop(), also run by the
 * destructor, ends the simulator before pcscd.
 */
#include "PcscHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

namespace {

// The socket the probe in start() tries: a connection there means some pcscd already serves this
// machine.
constexpr const char *kSocket = "/run/pcscd/pcscd.comm";
// start() gives up before writing any configuration when this driver file is absent.
constexpr const char *kDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// vpcd listens on the port of the reader.conf and the one after it.
quint16 freePortPair()
{
    // Each attempt lets the system pick a free port and then tries to bind the next one too; after
    // 50 failed attempts the result is 0, which start() treats as a failure.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::Any, 0))
            continue;
        const quint16 port = first.serverPort();
        // Port 65535 has no next port, and quint16(port + 1) would wrap to 0.
        if (port >= 65535)
            continue;
        QTcpServer second;
        // Both servers close when the function returns, so the pair is free again for vpcd to
        // take.
        if (second.listen(QHostAddress::Any, quint16(port + 1)))
            return port;
    }
    return 0;
}

// Waits until a reader whose name starts with prefix shows a card (or none).
bool waitForReaderWithCard(const QString &prefix, int timeoutMs, bool present = true)
{
    // Returns true only if a reader whose name starts with prefix is listed and its PRESENT flag
    // equals present before the deadline; the context is released on every path after it has been
    // set up.
    SCARDCONTEXT context = 0;
    QDeadlineTimer deadline(timeoutMs);
    // pcscd may not have its socket yet right after it starts, so setting up the context is
    // retried every 20 ms until the deadline.
    while (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    bool found = false;
    while (!found && !deadline.hasExpired()) {
        DWORD size = 0;
        QByteArray names;
        // Two calls: the first asks only for the size of the name list, the second fills a buffer
        // of that size. If either fails, names stays empty and the search below finds no reader.
        if (SCardListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS && size > 0) {
            names.resize(qsizetype(size));
            if (SCardListReaders(context, nullptr, names.data(), &size) != SCARD_S_SUCCESS)
                names.clear();
        }
        QByteArray reader;
        // The list holds names ended by NUL bytes plus one final NUL, so splitting yields empty
        // pieces, which are skipped; the first matching name wins.
        for (const QByteArray &name : names.split('\0'))
            if (reader.isEmpty() && !name.isEmpty() && QString::fromUtf8(name).startsWith(prefix))
                reader = name;
        if (reader.isEmpty()) {
            // Wait for a change of the reader list, in short slices: the
            // readers may have arrived since the list was read.
            SCARD_READERSTATE pnp{};
            pnp.szReader = "\\\\?PnP?\\Notification";
            pnp.dwCurrentState = SCARD_STATE_UNAWARE;
            // The special PnP reader name asks pcscd to report changes in the reader list, with a
            // 100 ms bound. Any result other than a time-out (a change, or no support for this
            // name) is followed by a 20 ms pause so the loop does not spin.
            if (SCardGetStatusChange(context, 100, &pnp, 1) != SCARD_E_TIMEOUT)
                QThread::msleep(20); // no notification support: poll
            continue;
        }
        SCARD_READERSTATE state{};
        state.szReader = reader.constData();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        // With UNAWARE and a zero timeout the call only fills dwEventState with the reader's
        // current state; a failure goes back to listing readers.
        if (SCardGetStatusChange(context, 0, &state, 1) != SCARD_S_SUCCESS)
            continue;
        while (bool(state.dwEventState & SCARD_STATE_PRESENT) != present &&
               !deadline.hasExpired()) {
            // The state just seen becomes the known state without the CHANGED bit, so the next
            // call blocks until something differs from it.
            state.dwCurrentState = state.dwEventState & ~DWORD(SCARD_STATE_CHANGED);
            // Blocks for the time still left, but for at least 1 ms; a time-out or error leaves
            // this loop, and the outer loop then lists the readers again if time remains.
            if (SCardGetStatusChange(context, DWORD(qMax<qint64>(1, deadline.remainingTime())),
                                     &state, 1) != SCARD_S_SUCCESS)
                break;
        }
        // Decides from the last state read, so a wait that ended by time-out still counts if the
        // flag already matches.
        found = bool(state.dwEventState & SCARD_STATE_PRESENT) == present;
    }
    SCardReleaseContext(context);
    return found;
}

} // namespace

PcscHarness::PcscHarness()
{
    // pcscd and the simulator end with the test process, even when it crashes:
    // a pcscd left behind would keep every later test from starting its own.
    const auto endWithParent = [] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // The modifier runs in the child before exec, so each process gets SIGTERM once the test
    // process is gone.
    m_pcscd.setChildProcessModifier(endWithParent);
    m_sim.setChildProcessModifier(endWithParent);
    // Each chunk of simulator output is cut into lines at once, so m_events stays current while
    // the event loop runs.
    QObject::connect(&m_sim, &QProcess::readyReadStandardOutput, [this] { readSim(); });
    // pcscd's output is only collected here; the test reads it through pcscdLog() or the message
    // start() builds on failure.
    QObject::connect(&m_pcscd, &QProcess::readyReadStandardOutput,
                     [this] { m_pcscdLog.append(m_pcscd.readAllStandardOutput()); });
}

PcscHarness::~PcscHarness()
{
    stop();
}

// On every failure error gets a message. skip is true only when another pcscd answers on its
// socket or /run/pcscd cannot be written, both conditions of the machine rather than faults in the
// code under test.
bool PcscHarness::start(QString *error, bool *skip)
{
    *skip = false;
    if (!QFile::exists(QLatin1StringView(kDriver))) {
        *error = QStringLiteral("the vpcd driver is not installed");
        return false;
    }
    {
        // A 200 ms connection attempt: success means the socket is served, and the probe is closed
        // at the end of this block.
        QLocalSocket probe;
        probe.connectToServer(QLatin1StringView(kSocket));
        if (probe.waitForConnected(200)) {
            *skip = true;
            *error = QStringLiteral("another pcscd is running on this machine");
            return false;
        }
    }
    // pcscd keeps its socket and pid file in /run/pcscd, whoever starts it.
    const QFileInfo runDir(QStringLiteral("/run/pcscd"));
    // If /run/pcscd exists it must be writable; otherwise /run must be, so that pcscd can create
    // it.
    if (!(runDir.exists() ? runDir.isWritable() : QFileInfo(QStringLiteral("/run")).isWritable())) {
        *skip = true;
        *error = QStringLiteral("pcscd cannot be started here: /run/pcscd is not writable");
        return false;
    }
    // The port is chosen before the file is written; 0 (no free pair) is reported together with a
    // failed open below.
    m_port = freePortPair();
    const QString confDir = m_dir.filePath(QStringLiteral("reader.conf.d"));
    QDir().mkpath(confDir);
    QDir().mkpath(stateDir());
    // pcscd is pointed at confDir with --config, and this file is the reader entry it finds there.
    QFile conf(confDir + QStringLiteral("/mira"));
    if (m_port == 0 || !conf.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot prepare the reader configuration");
        return false;
    }
    // The same port appears in DEVICENAME and CHANNELID, and the simulator is given it with
    // --port, so vpcd and the simulator meet on it.
    conf.write("FRIENDLYNAME \"Zerevuz Zerevuz MIRA2\"\n"
               "DEVICENAME   /dev/null:" +
               QByteArray::number(m_port) + "\nLIBPATH      " + kDriver + "\nCHANNELID    " +
               QByteArray::number(m_port) + "\n");
    conf.close();

    // Merged channels put pcscd's stderr into the same log as its stdout.
    m_pcscd.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--config"), confDir};
    // Setting MIRA_PCSCD_DEBUG to any value, even empty, makes pcscd log in detail, which then
    // shows up in failure messages.
    if (qEnvironmentVariableIsSet("MIRA_PCSCD_DEBUG"))
        arguments << QStringLiteral("--debug");
    m_pcscd.start(QStringLiteral("pcscd"), arguments);
    if (!m_pcscd.waitForStarted(5000)) {
        *error = QStringLiteral("pcscd does not start: ") + m_pcscd.errorString();
        return false;
    }
    // MIRA_SIM_PCSC is a macro that holds the simulator's path; the state folder passed here is
    // the one stateDir() gives when start() runs.
    m_sim.start(QStringLiteral(MIRA_SIM_PCSC), {QStringLiteral("--port"), QString::number(m_port),
                                                QStringLiteral("--state-dir"), stateDir()});
    if (!m_sim.waitForStarted(5000)) {
        *error = QStringLiteral("the simulator does not start");
        return false;
    }
    // The simulator prints a line starting with "ca " once its CA key file is written; the 20 s
    // wait starts from the first event line.
    if (waitEvent("ca ", 20000).isEmpty()) {
        *error = QStringLiteral("the simulator wrote no CA key file");
        return false;
    }
    // On failure the last 2000 bytes of pcscd's log go into the message, after giving pcscd 100 ms
    // more to write.
    if (!waitForCard(15000)) {
        m_pcscd.waitForReadyRead(100);
        m_pcscdLog.append(m_pcscd.readAllStandardOutput());
        *error = QStringLiteral("the reader never showed a card; pcscd said: ") +
                 QString::fromUtf8(m_pcscdLog.right(2000));
        return false;
    }
    return true;
}

bool PcscHarness::waitForCard(int timeoutMs)
{
    return waitForReaderWithCard(readerPrefix(), timeoutMs);
}

bool PcscHarness::waitForNoCard(int timeoutMs)
{
    return waitForReaderWithCard(readerPrefix(), timeoutMs, false);
}

void PcscHarness::stop()
{
    // Each process is stopped only if it runs, so stop() may be called again, as the destructor
    // does after cleanupTestCase.
    if (m_sim.state() != QProcess::NotRunning) {
        // Closing stdin, the channel control() writes to, comes first; kill follows only if the
        // simulator has not exited within 3 s.
        m_sim.closeWriteChannel();
        if (!m_sim.waitForFinished(3000)) {
            m_sim.kill();
            m_sim.waitForFinished(3000);
        }
    }
    // pcscd goes second, after the simulator that is plugged into it has gone.
    if (m_pcscd.state() != QProcess::NotRunning) {
        m_pcscd.terminate(); // SIGTERM to the pcscd we started, by its pid
        if (!m_pcscd.waitForFinished(5000)) {
            m_pcscd.kill();
            m_pcscd.waitForFinished(3000);
        }
    }
}

// Lines are stored without their '\n'; a trailing piece with no newline stays in m_partial until
// the rest arrives. For example, "ok a\nok" adds "ok a" and keeps "ok".
void PcscHarness::readSim()
{
    m_partial.append(m_sim.readAllStandardOutput());
    qsizetype end;
    // Several lines in one chunk are all taken in one pass.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_events.append(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

// Returns true only when the simulator echoes exactly "ok " followed by the line within 20 s.
bool PcscHarness::control(const QByteArray &line)
{
    // The count is taken before writing, so an "ok" left by an earlier identical command cannot
    // answer this one.
    const int from = eventCount();
    m_sim.write(line + '\n');
    // waitEvent matches by prefix, so the equality check keeps "ok reset2" from answering "reset".
    return waitEvent("ok " + line, 20000, from) == "ok " + line;
}

// Returns the first line at index from or later that starts with prefix. It returns empty if the
// deadline passes or the simulator is no longer running, after the lines already read have been
// checked.
QByteArray PcscHarness::waitEvent(const QByteArray &prefix, int timeoutMs, int from)
{
    QDeadlineTimer deadline(timeoutMs);
    // checked only grows, so each line is tested once across the waiting slices.
    int checked = from;
    while (true) {
        for (; checked < m_events.size(); ++checked)
            if (m_events.at(checked).startsWith(prefix))
                return m_events.at(checked);
        // A simulator that has exited will print nothing more, so there is no point waiting out
        // the timeout.
        if (deadline.hasExpired() || m_sim.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of at most 100 ms, then takes in whatever arrived.
        m_sim.waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
        readSim();
    }
}

QStringList PcscHarness::events() const
{
    QStringList out;
    for (const QByteArray &e : m_events)
        out << QString::fromUtf8(e);
    return out;
}

// Unlike waitEvent this does not wait for a match: it collects what is there once the simulator
// has been quiet for 30 ms.
QList<QByteArray> PcscHarness::eventsStartingWith(const QByteArray &prefix, int from)
{
    // Take in what the simulator printed while the caller was blocked.
    while (m_sim.waitForReadyRead(30))
        readSim();
    // A last read picks up output that arrived without a ready-read notice during the loop.
    readSim();
    QList<QByteArray> out;
    for (int i = from; i < m_events.size(); ++i)
        if (m_events.at(i).startsWith(prefix))
            out << m_events.at(i);
    return out;
}

// Gives pcscd 50 ms to write more, then returns everything collected since start.
QByteArray PcscHarness::pcscdLog()
{
    m_pcscd.waitForReadyRead(50);
    m_pcscdLog.append(m_pcscd.readAllStandardOutput());
    return m_pcscdLog;
}
