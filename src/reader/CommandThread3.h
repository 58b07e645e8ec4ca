#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QThread>

class MiraPort;

// Runs one swipe on the serial reader: prepares the trade's serial, time and
// extra text in the session, installs the session MAC key and starts the swipe;
// the result comes back on the GUI thread as TrackInfoReady.
class CommandThread3 : public QThread
{
    Q_OBJECT

public:
    struct SwipeRequest
    {
        int amount = 0;
        QByteArray random;
        QByteArray extra;
        QByteArray tradeTime; // yyyyMMddHHmmss
    };

    explicit CommandThread3(MiraPort *port = nullptr, QObject *parent = nullptr);

    // Fills the session's txdtm and clisn for the session time now and returns
    // what the swipe command carries.
    static SwipeRequest prepareSwipe(const QDateTime &now);

signals:
    void TrackInfoReady(QByteArray cardinfo, QByteArray cardPwd, QByteArray mac, bool result,
                        QString resperr);

protected:
    void run() override;

private slots:
    void getTrackInfo(QByteArray cardinfo, QByteArray cardPwd, QByteArray mac, bool result,
                      QString resperr);

private:
    MiraPort *m_port;
};
