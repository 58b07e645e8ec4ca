#pragma once

#include "PcscReaderCommands.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

// The PC/SC reader. Every slot returns at once, from any thread; the reader
// work runs on one owner thread of the reader's own, one command after the
// other, and its results come back as signals on the thread this object
// lives on (the GUI thread). A command that is not answered within its
// frames' time-outs plus a margin is reported as failed through its usual
// signal, and its late result is dropped.
class miradevice : public QObject
{
    Q_OBJECT

public:
    // The process-wide instance. The main window creates it on the GUI thread;
    // creating it anywhere else is a programming error.
    static miradevice *instance();
    explicit miradevice(QObject *parent = nullptr);
    ~miradevice() override;

    // Extra time a command gets beyond its frames' time-outs.
    static constexpr int DefaultWatchdogMarginMs = 5000;
    void setWatchdogMargin(int milliseconds) { m_marginMs = milliseconds; }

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
    // What a command does on the owner thread: the reader work, returning
    // what is to be reported on this object's thread.
    using Work = std::function<std::function<void()>(PcscReaderCommands &commands, quint64 id)>;
    struct Pending
    {
        QTimer *watchdog = nullptr;
        std::function<void()> fail;
        std::shared_ptr<std::atomic_bool> abandoned;
    };

    // Carries a call from another thread over to this object's thread.
    bool forwarded(std::function<void()> call);
    // Queues work on the owner thread. budgetMs is the sum of the command's
    // frame time-outs (0: the command reports nothing and needs no watchdog).
    void run(int budgetMs, std::function<void()> fail, Work work);
    void finish(quint64 id, const std::shared_ptr<std::atomic_bool> &abandoned,
                const std::function<void()> &report);
    void abandon(quint64 id);
    // A chip card was met by trade `id`: the kernel's frames add their time.
    void chipCardMet(quint64 id);
    void reportTrade(const PcscReaderCommands::Trade &trade);

    QThread *m_owner;
    QObject *m_context; // lives on the owner thread
    std::shared_ptr<PcscReaderCommands> m_commands;
    QMap<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    QElapsedTimer m_clock;
    qint64 m_queueEndMs = 0; // deadline of the last command queued
    int m_marginMs = DefaultWatchdogMarginMs;
};
