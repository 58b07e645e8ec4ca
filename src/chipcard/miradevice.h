#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class PcscTransport;

// The PC/SC reader: its slots send reader frames inside vendor APDUs and block
// for the whole exchange; results come back as signals. A chip card met by
// Command0208 runs the EMV kernel inside that call.
class miradevice : public QObject
{
    Q_OBJECT

public:
    // The process-wide instance, created on first use (thread-safe).
    static miradevice *instance();
    explicit miradevice(QObject *parent = nullptr);

    // Largest replies the callers accept.
    static constexpr int SmallReply = 128;
    static constexpr int LargeReply = 256;

public slots:
    void Command0200();
    void Command0A01();
    void Command0208(const QByteArray &mode, const QByteArray &random, const QByteArray &money,
                     const QByteArray &extra, const QByteArray &tck);
    void Command0209(const QByteArray &random, const QByteArray &extra, const QByteArray &cardInfo,
                     const QByteArray &cardInfoBCD, const QByteArray &cardPwd);
    void UpdateVersion(const QByteArray &digital_envelope, int offset);
    void UpdateKey(const QByteArray &digital_envelope, int offset);
    void ListDevices();
    // Ends a chip trade that went online: hands the issuer's answer (tag 8A
    // and the server's chip data, as bytes) to the kernel, then shows the idle
    // screen and closes the kernel's connection. Reports the kernel's result
    // (2 when the card declined) through ChipTradeCompleted.
    void CompleteChipTrade(const QByteArray &issuerAnswer);
    // Ends a chip trade without an issuer's answer: idle screen, connection
    // closed. Reports nothing.
    void EndChipTrade();

signals:
    void IDReady(QByteArray pid, QByteArray tid, bool result, QByteArray resperr);
    void VersionReady(QByteArray version, bool result);
    void TradeReady(QByteArray cardinfo, QByteArray cardPwd, QByteArray mac, bool result,
                    QString resperr);
    void UpdateVersionTaskCompleted(bool result);
    void UpdateKeyTaskCompleted(bool result);
    void noticeICSwipe();
    void ChipTradeCompleted(int kernelResult);

private:
    // A device frame (type 00) with the default-key MAC, or the trade MAC when
    // tradeKey holds 8 bytes.
    static QByteArray deviceFrame(quint8 command, quint8 sub, quint8 timeout,
                                  const QByteArray &data, const QByteArray &tradeKey = {});
    // One exchange through the transport; a reply over capacity is a failure.
    bool send(const QByteArray &frame, int capacity, QByteArray &reply);
    void chipTrade(const QByteArray &money, const QByteArray &random, const QByteArray &extra);
    void failChipTrade(const QString &resperr);
    bool finishUpdate(const char *what);

    PcscTransport *transport;
    QByteArray tid;
    QByteArray pid;
    QByteArray keyEnvelope;
    int keyOffset = 0;
    QByteArray firmwareEnvelope;
    int firmwareOffset = 0;
};
