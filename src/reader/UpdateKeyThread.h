#pragma once

#include <QByteArray>
#include <QThread>

class MiraPort;

// Loads a key envelope into the attached reader and reports the outcome on
// the GUI thread as UpdateKeyResultReady.
class UpdateKeyThread : public QThread
{
    Q_OBJECT

public:
    explicit UpdateKeyThread(const QByteArray &envelope, MiraPort *port = nullptr,
                             QObject *parent = nullptr);

signals:
    void UpdateKeyResultReady(bool result);

protected:
    void run() override;

private slots:
    void UpdateKeyCommandResult(bool result);

private:
    QByteArray m_envelope;
    MiraPort *m_port;
};
