#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class PcscTransport;

// The PC/SC reader's commands as blocking calls that return their results.
// Used only on miradevice's owner thread, one call at a time; it keeps the
// reader's ids (the terminal id keys the trade MAC) and the running load.
class PcscReaderCommands
{
public:
    // Largest replies the callers accept.
    static constexpr int SmallReply = 128;
    static constexpr int LargeReply = 256;

    struct Ids
    {
        QByteArray pid; // on failure: what the transport answered
        QByteArray tid;
        bool ok = false;
    };
    struct Version
    {
        QByteArray text;
        bool ok = false;
    };
    struct Trade
    {
        QByteArray cardInfo, cardPwd, mac;
        bool ok = false;
        QString resperr;
        bool swiped = false; // the reader read a magnetic stripe
        bool chipCard = false;
        // Set when a chip card went online: the session's chip data.
        QString iccData;
        QString cardSeqNum;
    };

    explicit PcscReaderCommands(PcscTransport *transport);

    Ids readIds();
    Version readVersion();
    // onChipCard runs (on this thread) when the reader reports a chip card,
    // before the kernel starts.
    Trade trade(const QByteArray &mode, const QByteArray &random, const QByteArray &money,
                const QByteArray &extra, const QByteArray &tck, int tradeType,
                const std::function<void()> &onChipCard);
    Trade chipData(const QByteArray &random, const QByteArray &extra, const QByteArray &cardInfo,
                   const QByteArray &cardInfoBCD, const QByteArray &cardPwd, int tradeType);
    bool loadFirmware(const QByteArray &envelope, int offset);
    bool loadKeys(const QByteArray &envelope, int offset);
    // The kernel's result for the issuer's answer; the connection is closed.
    int completeChipTrade(const QByteArray &issuerAnswer);
    void endChipTrade();
    void listDevices();

    // A chip trade that went online keeps the kernel's exclusive connection
    // until the trade is completed or ended; another command closes it first,
    // since the reader cannot be reached past it. While the trade is still in
    // progress (tradeBusy) the connection is the trade's: it stays open and
    // false tells the command to leave the reader alone.
    bool closeLeftoverKernelConnection(bool tradeBusy = false);

private:
    static QByteArray deviceFrame(quint8 command, quint8 sub, quint8 timeout,
                                  const QByteArray &data, const QByteArray &tradeKey = {});
    // One exchange through the transport; a reply over capacity is a failure.
    bool send(const QByteArray &frame, int capacity, QByteArray &reply);
    Trade chipTrade(const QByteArray &money, const QByteArray &random, const QByteArray &extra,
                    int tradeType);
    static Trade failChipTrade(const QString &resperr);
    bool finishLoad(const char *what);

    PcscTransport *m_transport;
    QByteArray m_tid;
    QByteArray m_pid;
    int m_keyOffset = 0;
    int m_firmwareOffset = 0;
};
