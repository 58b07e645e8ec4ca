#pragma once

#include "MiraCodec.h"
#include "MiraFrameSplitter.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QSerialPort;

// The serial MIRA reader: owns the port, writes command frames and turns reply
// frames into results. One instance per process (instance()); it lives on the
// GUI thread, where every reply is handled. Command slots may be called from
// any thread: a call from another thread is carried over to the port's thread
// in call order, because a serial port may only be used from its own thread.
class MiraPort : public QObject
{
    Q_OBJECT

public:
    enum State {
        None = 0,
        PosId = 1,
        KeyChunk = 2,
        KeyExecute = 3,
        Swipe = 4,
        ChipTrade = 5,
        IssuerResponse = 6
    };

    static constexpr int kPosIdTimeoutMs = 5000;
    static constexpr int kKeyChunkSize = 128;
    static constexpr int kPinBlockSize = 12;
    static constexpr int kMacBlockSize = 8;

    explicit MiraPort(QObject *parent = nullptr);
    ~MiraPort() override;

    // The process-wide instance. The main window creates it on the GUI
    // thread; creating it anywhere else is a programming error.
    static MiraPort *instance();

    int state() const { return m_state; }
    bool isOpen() const;

    // Installs the swipe MAC key in the codec (carried to the port's thread
    // like a command, so it is in place before a following CommandSwipe).
    void setMacKey(const QByteArray &key);

    // Extra wait beyond the reader's own time-out before a command that got no
    // answer at all is ended as timed out.
    void setReplyGuardMargin(int milliseconds) { m_guardMarginMs = milliseconds; }

public slots:
    void InitPort(const QString &portName);
    void ClosePort();

    void CommandPosIdInfo();
    void CommandSwipe(int money, const QByteArray &random, const QByteArray &extra, int timeout,
                      const QByteArray &tradeTime);
    void CommandSwipeIc(int money, const QByteArray &tradeTime, int timeout,
                        const QByteArray &tradeCurrencyCode);
    void CommandWriteIc(const QByteArray &script);
    void CommandUpdateKey(const QByteArray &digital_envelope, int offset);
    void CommandExecUpdateKey();
    void PosIdTimeout();

signals:
    void IDReady(QByteArray pid, QByteArray tid, bool result, QByteArray resperr);
    void TradeReady(QByteArray cardinfo, QByteArray cardPwd, QByteArray mac, bool result,
                    QString resperr);
    void WriteIcReady(QString result);
    void UpdateKeyTaskCompleted(bool result);
    // The open port failed the way a reader that went away makes it fail; the
    // port is closed by then.
    void readerGone();

private slots:
    void recvApply();

private:
    bool onOtherThread() const;
    void sendCommand(int state, quint8 command, quint8 subCommand, quint8 timeout);
    void sendContinue();
    void write(const QByteArray &frame, quint8 timeout);
    void dispatch();
    void handlePosId();
    void handleSwipe();
    void handleChipTrade();
    void handleIssuerResponse();
    void handleKeyChunk();
    void handleKeyExecute();
    void failTrade(const QString &resperr);
    // A swipe or chip-trade reply: asks the reader to go on while it is still
    // working, ends the trade on a refusal; true for a finished reply.
    bool tradeReplyFinished();
    // The card fields of a finished swipe or chip-trade reply; a reply that
    // does not hold them whole ends the trade as a card read error.
    bool takeCardFields(QByteArray *track, QByteArray *pin, QByteArray *mac);
    void endCommand();
    void abandonCommand(const QString &reason);
    void stopPosIdTimer();

    MiraCodec m_codec;
    QSerialPort *m_port = nullptr;
    MiraFrameSplitter m_rx;
    int m_state = None;
    bool m_inProgress = false;
    QByteArray m_envelope;
    int m_envelopeOffset = 0;
    int m_swipeAmount = 0;
    QByteArray m_swipeTradeTime;
    QTimer m_posIdTimer;
    QTimer m_guardTimer;
    int m_guardMarginMs = 5000;
};
