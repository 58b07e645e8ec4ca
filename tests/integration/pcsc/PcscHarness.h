#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private pcscd with the vpcd driver behind a reader.conf of its own, and the
// PC/SC reader simulator plugged into it as the card. Only one pcscd can run
// on a machine: tests using this take the CTest resource lock "pcscd".
class PcscHarness
{
public:
    PcscHarness();
    ~PcscHarness();

    // Starts pcscd and the simulator and waits (SCardGetStatusChange) until
    // the reader shows a card. error says what went wrong; skip is set when
    // another pcscd owns the machine.
    bool start(QString *error, bool *skip);
    void stop();

    // Sends a control line to the simulator and waits for its "ok".
    bool control(const QByteArray &line);
    // Waits for an event line starting with prefix, after the first `from`
    // lines; returns it or an empty text.
    QByteArray waitEvent(const QByteArray &prefix, int timeoutMs = 10000, int from = 0);
    // Waits until the reader shows a card again (after "plug").
    bool waitForCard(int timeoutMs = 10000);
    // Waits until pcscd has noticed that the reader is gone.
    bool waitForNoCard(int timeoutMs = 10000);

    QStringList events() const;
    int eventCount() const { return int(m_events.size()); }
    // Events starting with prefix.
    QList<QByteArray> eventsStartingWith(const QByteArray &prefix, int from = 0);
    // The folder of reader.ini; by default one of the harness's own. Set before
    // start() to share the reader's identity with the payment-server simulator.
    void setStateDir(const QString &dir) { m_stateDir = dir; }
    QString stateDir() const
    {
        return m_stateDir.isEmpty() ? m_dir.filePath(QStringLiteral("state")) : m_stateDir;
    }
    QString readerPrefix() const { return QStringLiteral("Zerevuz Zerevuz MIRA2 0"); }
    qint64 pcscdPid() const { return m_pcscd.processId(); }
    qint64 simulatorPid() const { return m_sim.processId(); }
    QByteArray pcscdLog();

private:
    void readSim();

    QTemporaryDir m_dir;
    QString m_stateDir;
    QProcess m_pcscd;
    QProcess m_sim;
    QList<QByteArray> m_events;
    QByteArray m_partial;
    QByteArray m_pcscdLog;
    quint16 m_port = 0;
};
