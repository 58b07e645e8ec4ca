#pragma once

#include <QByteArray>
#include <QThread>

class MiraPort;
class miradevice;

// Loads a key envelope into the attached reader (the serial one when the
// session says so, otherwise the PC/SC one) and reports the outcome on the GUI
// thread as UpdateKeyResultReady.
class UpdateKeyThread : public QThread
{
    Q_OBJECT

public:
    explicit UpdateKeyThread(const QByteArray &envelope, MiraPort *port = nullptr,
                             QObject *parent = nullptr, miradevice *device = nullptr);

signals:
    void UpdateKeyResultReady(bool result);

protected:
    void run() override;

private slots:
    void UpdateKeyCommandResult(bool result);

private:
    QByteArray m_envelope;
    MiraPort *m_port;
    miradevice *m_device;
};
