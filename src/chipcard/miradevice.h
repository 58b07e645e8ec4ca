#pragma once

#include "PcscReaderCommands.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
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
// frames' time-outs plus a margin, counted from when the owner thread starts
// it, is reported as failed through its usual signal, and its late result is
// dropped. A card read has an identity: its answer goes only to the request
// that asked (TradeAnswered), and a request can be withdrawn (cancel).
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
    // How long quitting waits for a reader exchange that is under way.
    static constexpr int ShutdownWaitMs = 3000;

    // Ends the reader's work for good, before the program's objects go: the
    // queued commands are withdrawn without a report, a card exchange under
    // way is asked to stop at its next card step, then (on the owner thread)
    // the reader is shown idle and the kernel's connection closed. Waits at
    // most waitMs for the owner thread; one stuck inside the reader is left
    // behind, touching nothing that is freed. Commands after this report
    // failure at once. Called by the destructor when not called before.
    void shutdown(int waitMs = ShutdownWaitMs);
    bool isShutDown() const { return m_shutDown; }

public slots:
    void Command0200();
    void Command0A01();
    // Returns the read's request identity, the one its TradeAnswered carries.
    quint64 Command0208(const QByteArray &mode, const QByteArray &random, const QByteArray &money,
                        const QByteArray &extra, const QByteArray &tck);
    // Withdraws a request: a queued one never reaches the reader; one under
    // way is asked to stop at its next card step (a chip card's transaction),
    // a chip trade it left open is ended, and its result is dropped. Nothing
    // is reported for it.
    void cancel(quint64 request);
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
    // The same answer as TradeReady, with the identity of the card read
    // (Command0208) it answers; 0 for the chip data command.
    void TradeAnswered(quint64 request, QByteArray cardinfo, QByteArray cardPwd, QByteArray mac,
                       bool result, QString resperr);
    void noticeICSwipe();
    void ChipTradeCompleted(int kernelResult);

private:
    // What a command does on the owner thread: the reader work, returning
    // what is to be reported on this object's thread.
    using Work = std::function<std::function<void()>(PcscReaderCommands &commands, quint64 id,
                                                     const std::atomic_bool &abandoned)>;
    struct Pending
    {
        QTimer *watchdog = nullptr;
        std::function<void()> fail;
        std::shared_ptr<std::atomic_bool> abandoned;
        int budgetMs = 0;
        qint64 deadlineMs = 0; // on m_clock
        bool started = false;
    };
    // What the owner thread reaches this object through; cut at shutdown, so
    // a thread left behind posts nothing to a deleted object.
    struct Home
    {
        QMutex mutex;
        miradevice *device = nullptr;
    };

    // Carries a call from another thread over to this object's thread.
    bool forwarded(std::function<void()> call);
    // Queues work on the owner thread. budgetMs is the sum of the command's
    // frame time-outs (0: the command reports nothing and needs no watchdog).
    void run(int budgetMs, std::function<void()> fail, Work work, quint64 id = 0);
    void started(quint64 id);
    void finish(quint64 id, const std::shared_ptr<std::atomic_bool> &abandoned,
                const std::function<void()> &report);
    void abandon(quint64 id);
    // Gives the command and those queued behind it `extraMs` more.
    void extendDeadlines(QMap<quint64, Pending>::iterator from, qint64 extraMs);
    // A chip card was met by trade `id`: the kernel's frames add their time.
    void chipCardMet(quint64 id);
    void reportTrade(quint64 request, const PcscReaderCommands::Trade &trade);
    static void post(const std::shared_ptr<Home> &home, std::function<void(miradevice *)> call);
    void queueTrade(quint64 id, const QByteArray &mode, const QByteArray &random,
                    const QByteArray &money, const QByteArray &extra, const QByteArray &tck);

    QThread *m_owner;
    QObject *m_context; // lives on the owner thread
    std::shared_ptr<PcscReaderCommands> m_commands;
    std::shared_ptr<Home> m_home;
    QMap<quint64, Pending> m_pending;
    std::atomic<quint64> m_nextId{1};
    QElapsedTimer m_clock;
    qint64 m_queueEndMs = 0; // deadline of the last command queued
    // Commands handed to the owner thread whose end has not come back, the
    // abandoned ones included: while any is left, the queue end stands.
    int m_outstanding = 0;
    int m_marginMs = DefaultWatchdogMarginMs;
    bool m_shutDown = false;
};
