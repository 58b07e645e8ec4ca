/*
 * Runs the pad simulator against a private temporary tree and talks to it one line at a time. The
 * constructor points KVTDLL_ROOT at that tree, and start launches the simulator with --root and
 * waits for its "ready " line. command pairs send with waitAnswer, which reads one answer line and
 * keeps its write time. The destructor sends quit, kills the simulator if it has not ended within
 * three seconds, then restores the earlier KVTDLL_ROOT.
 */
#include "SimPadProcess.h"

#include <QDeadlineTimer>

SimPadProcess::SimPadProcess()
    : m_previousRoot(qgetenv("KVTDLL_ROOT"))
{
    qputenv("KVTDLL_ROOT", QFile::encodeName(m_root.path()));
}

SimPadProcess::~SimPadProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // A null array from qgetenv means the variable was unset, which differs from set but empty, so
    // only that case unsets it.
    if (m_previousRoot.isNull())
        qunsetenv("KVTDLL_ROOT");
    else
        qputenv("KVTDLL_ROOT", m_previousRoot);
}

bool SimPadProcess::start(const QStringList &arguments)
{
    m_process.setProgram(QStringLiteral(MIRA_SIM_PAD));
    m_process.setArguments(QStringList{QStringLiteral("--root"), m_root.path()} + arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    return readLine(5000).startsWith("ready ");
}

QByteArray SimPadProcess::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Output the event loop has already taken in is not announced again.
        m_partial.append(m_process.readAllStandardOutput());
        const qsizetype newline = m_partial.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = m_partial.left(newline);
            // Bytes after the newline stay for the next call, so two lines that arrive together
            // are handed out one at a time.
            m_partial.remove(0, newline + 1);
            return line;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

bool SimPadProcess::command(const QByteArray &line, int timeoutMs)
{
    send(line);
    return waitAnswer(timeoutMs);
}

void SimPadProcess::send(const QByteArray &line)
{
    m_process.write(line + '\n');
}

bool SimPadProcess::waitAnswer(int timeoutMs)
{
    m_lastAnswer = readLine(timeoutMs);
    if (!m_lastAnswer.startsWith("ok "))
        return false;
    // From "ok 123456" this keeps 123456; a tail that is not a number gives 0.
    m_lastWriteNs = m_lastAnswer.mid(3).toLongLong();
    return true;
}
