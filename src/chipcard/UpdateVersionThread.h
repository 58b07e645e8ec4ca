#pragma once

#include <QByteArray>
#include <QThread>

class miradevice;

// Loads a firmware envelope into the PC/SC reader and reports the outcome on
// the GUI thread as UpdateVersionResultReady.
class UpdateVersionThread : public QThread
{
    Q_OBJECT

public:
    explicit UpdateVersionThread(const QByteArray &envelope, QObject *parent = nullptr,
                                 miradevice *device = nullptr);

signals:
    void UpdateVersionResultReady(bool result);

protected:
    void run() override;

private slots:
    void UpdateVersionCommandResult(bool result);

private:
    QByteArray m_envelope;
    miradevice *m_device;
};
