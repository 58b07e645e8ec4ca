#pragma once

#include "SimBehaviour.h"
#include "SimIdentity.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// Plays the MIRA serial reader on the master side of a pseudo-terminal.
class SimSerialReader : public QObject
{
    Q_OBJECT

public:
    SimSerialReader(const SimIdentity &identity, const QString &stateDir,
                    QObject *parent = nullptr);
    ~SimSerialReader() override;

    // Opens the pseudo-terminal; returns the slave path, empty on failure.
    QString open();

    SimBehaviour &behaviour() { return m_behaviour; }
    // Writes these bytes now, outside any command (control line "raw").
    void sendRaw(const QByteArray &bytes);

signals:
    // One line for the simulator's output: what the reader saw and did.
    void event(const QByteArray &line);
    void unplugged();

private:
    struct Pending
    {
        bool active = false;
        quint8 command = 0;
        quint8 subCommand = 0;
        int busyLeft = 0;
        int busySent = 0;
        QByteArray answer;
    };

    void readMaster();
    void handleFrame(const QByteArray &frame);
    void handleCommand(quint8 command, quint8 subCommand, const QByteArray &payload);
    QByteArray answerFor(quint8 command, quint8 subCommand, const QByteArray &payload);
    QByteArray swipeAnswer(const QByteArray &payload);
    QByteArray chipAnswer(const QByteArray &payload);
    QByteArray writeIcAnswer(const QByteArray &payload);
    QByteArray keyChunkAnswer(const QByteArray &payload);
    QByteArray keyExecAnswer();
    void sendBusy();
    // The final answer of a command, held back first when a delay applies.
    void answer(SimBehaviour::Target target, const QByteArray &frame);
    void send(const QByteArray &frame);
    void flushOne();
    void unplug();

    static QByteArray frame(quint8 type, quint8 command, quint8 subCommand, quint8 result,
                            const QByteArray &payload);
    static SimBehaviour::Target targetOf(quint8 command, quint8 subCommand);

    SimIdentity m_id;
    QString m_stateDir;
    SimBehaviour m_behaviour;
    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_rx;
    QList<QByteArray> m_out;
    QTimer m_outTimer;
    Pending m_pending;
    quint8 m_command = 0;
    quint8 m_subCommand = 0;
    QByteArray m_envelope;
    QByteArray m_chipAmount;
    QByteArray m_chipTime;
    QByteArray m_chipCurrency;
};
