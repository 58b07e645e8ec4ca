/*
 * Runs the reader simulator as a child process for one test and turns its standard output into
 * event lines. start() builds the command line, starts the process and blocks until the simulator
 * prints its serial port path and, if asked for, its control port. Every later read goes through
 * readLines, which moves whole lines into m_lines. waitEvent removes the line it matches, while
 * events and countEvents only look, so a line already taken by waitEvent no longer shows up in
 * later counts.
 */
#include "SimReaderProcess.h"

#include <QDeadlineTimer>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

SimReaderProcess::SimReaderProcess() = default;

SimReaderProcess::~SimReaderProcess()
{
    // Only a simulator that is still running is killed, and the destructor then waits up to 3 s
    // for it to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool SimReaderProcess::start(const QStringList &settings, bool controlPort)
{
    QStringList args{QStringLiteral("serial"), QStringLiteral("--state-dir"), stateDir()};
    // The simulator reports the port it actually listens on in a "control " line, which start
    // reads back below.
    if (controlPort)
        args << QStringLiteral("--control-port") << QStringLiteral("0");
    for (const QString &line : settings)
        args << QStringLiteral("--set") << line;
    m_process.setProgram(QStringLiteral(MIRA_SIM_READER));
    m_process.setArguments(args);
    // Standard error goes straight to the test's own output, so only standard output reaches the
    // event lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator ends with the test, even when the test is killed or
    // crashes: one left behind keeps its port, pseudo-terminal and locks.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // The line is "serial " plus the path, and mid(7) drops those seven characters. On a time-out
    // the line is empty, m_portName stays empty and start returns false.
    const QByteArray line = waitEvent("serial ");
    m_portName = QString::fromLocal8Bit(line.mid(7));
    if (controlPort)
        m_controlPort = quint16(waitEvent("control ").mid(8).toUInt());
    return !m_portName.isEmpty() && (!controlPort || m_controlPort != 0);
}

void SimReaderProcess::readLines()
{
    // Bytes after the last newline wait in m_partial until the rest of their line arrives, so a
    // line split across two reads is never seen half.
    m_partial.append(m_process.readAllStandardOutput());
    qsizetype newline;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(m_partial.left(newline));
        m_partial.remove(0, newline + 1);
    }
}

QByteArray SimReaderProcess::waitEvent(const QByteArray &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // seen keeps its value across rounds, so lines already checked are not scanned again.
    qsizetype seen = 0;
    for (;;) {
        readLines();
        for (; seen < m_lines.size(); ++seen) {
            if (m_lines.at(seen).startsWith(prefix)) {
                // takeAt removes the match, so waiting twice for the same prefix needs two printed
                // lines.
                QByteArray line = m_lines.takeAt(seen);
                return line;
            }
        }
        // The deadline is checked only after a scan, so a line that is already buffered is found
        // even with a time-out of 0.
        if (deadline.hasExpired())
            return {};
        // Keep the test's own event loop running while waiting.
        QTest::qWait(5);
    }
}

bool SimReaderProcess::control(const QByteArray &line)
{
    m_process.write(line + '\n');
    // Success means an "ok " line that echoes the exact control line. An empty result means
    // waitEvent timed out.
    return waitEvent("ok " + line).size() > 0;
}

QList<QByteArray> SimReaderProcess::events()
{
    readLines();
    return m_lines;
}

int SimReaderProcess::countEvents(const QByteArray &prefix)
{
    int count = 0;
    for (const QByteArray &line : events())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

bool SimReaderProcess::waitFinished(int timeoutMs)
{
    return m_process.waitForFinished(timeoutMs);
}

QString SimReaderProcess::readerValue(const QString &key) const
{
    QSettings ini(stateDir() + QStringLiteral("/reader.ini"), QSettings::IniFormat);
    return ini.value(key).toString();
}
