#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Runs mira-sim-pad for one test in a fake sysfs/dev tree of its own and
// points KVTDLL_ROOT at it while it lives.
class SimPadProcess
{
public:
    SimPadProcess();
    ~SimPadProcess();

    // Starts the simulator with these extra arguments (--id, --numbered,
    // --usage, --node, --interval-us) and waits until its node exists.
    bool start(const QStringList &arguments = {});
    QString root() const { return m_root.path(); }

    // Sends one command line and waits for its answer; true for "ok".
    bool command(const QByteArray &line, int timeoutMs = 10000);
    // The same in two halves, so that the caller's event loop can run between.
    void send(const QByteArray &line);
    bool waitAnswer(int timeoutMs = 10000);
    // Monotonic clock (ns) of the last report written by the last command.
    qint64 lastWriteNs() const { return m_lastWriteNs; }
    QByteArray lastAnswer() const { return m_lastAnswer; }

private:
    QByteArray readLine(int timeoutMs);

    QTemporaryDir m_root;
    QProcess m_process;
    QByteArray m_partial;
    QByteArray m_lastAnswer;
    qint64 m_lastWriteNs = 0;
    QByteArray m_previousRoot;
};
