#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

// Runs mira-sim-reader for one test: its pseudo-terminal path, its control
// lines and the events it prints.
class SimReaderProcess
{
public:
    SimReaderProcess();
    ~SimReaderProcess();

    // Starts the simulator with these control lines applied at start; with
    // controlPort it also listens for control lines on a loopback TCP port.
    bool start(const QStringList &settings = {}, bool controlPort = false);
    quint16 controlPort() const { return m_controlPort; }
    QString portName() const { return m_portName; }
    // The folder of reader.ini; by default one of its own. Set before start()
    // to share the reader's identity with the payment-server simulator.
    void setStateDir(const QString &dir) { m_sharedStateDir = dir; }
    QString stateDir() const
    {
        return m_sharedStateDir.isEmpty() ? m_stateDir.path() : m_sharedStateDir;
    }

    // Sends one control line and waits for its acknowledgement.
    bool control(const QByteArray &line);
    // Waits until an event line starting with prefix has been printed; returns it.
    QByteArray waitEvent(const QByteArray &prefix, int timeoutMs = 5000);
    // Every event line printed so far.
    QList<QByteArray> events();
    int countEvents(const QByteArray &prefix);
    bool waitFinished(int timeoutMs = 5000);

    // reader.ini values as hexadecimal text.
    QString readerValue(const QString &key) const;

private:
    void readLines();

    QTemporaryDir m_stateDir;
    QString m_sharedStateDir;
    QProcess m_process;
    QString m_portName;
    quint16 m_controlPort = 0;
    QList<QByteArray> m_lines;
    QByteArray m_partial;
};
