#include "miradevice.h"

#include "ChipcardLog.h"
#include "EmvKernel.h"
#include "Kernel.h"
#include "PcscReaderCommands.h"
#include "PcscTransport.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <utility>

#include <iterator>

namespace {

std::atomic<miradevice *> g_device{nullptr};

// Frame time-outs of each command, in seconds.
constexpr int kIdsSeconds = 8;
constexpr int kVersionSeconds = 8;
constexpr int kTradeSeconds = 4 + 4 + 42; // 09 10, 03 02, 02 08
constexpr int kChipDataSeconds = 42;      // 02 09
constexpr int kPinSeconds = 55;           // 0A 0B
constexpr int kLoadEndSeconds = 30;       // 0D 01
constexpr int kFirmwareChunkSeconds = 30;
constexpr int kKeyChunkSeconds = 60;
constexpr int kChunk = 128;
// The kernel's card and display frames carry no reader time-out of their own;
// a whole transaction of them gets this much.
constexpr int kKernelWorkSeconds = 30;
// How long a queued command may wait past the queue's deadlines for a
// command still inside the reader: the longest card wait.
constexpr int kQueueGraceMs = 60000;
// What a reader check answers while a chip trade holds the reader.
const QByteArray kTradeOwnsReader = QByteArrayLiteral("trade in progress");

// What a card read reports when the reader did not answer in time.
PcscReaderCommands::Trade disconnectedTrade()
{
    PcscReaderCommands::Trade trade;
    trade.resperr = QStringLiteral("disconnected");
    return trade;
}

int chunks(const QByteArray &envelope, int offset)
{
    const int left = int(envelope.size()) - qMax(0, offset);
    return left > 0 ? (left + kChunk - 1) / kChunk : 0;
}

bool onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

miradevice *miradevice::instance()
{
    if (miradevice *device = g_device.load(std::memory_order_acquire))
        return device;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    miradevice *device = g_device.load(std::memory_order_relaxed);
    if (!device) {
        // Its watchdogs and results belong to the GUI thread: a worker that
        // asked first would leave the reader to a thread that ends.
        Q_ASSERT_X(onApplicationThread(), "miradevice::instance",
                   "the reader is created on the GUI thread");
        device = new miradevice;
        g_device.store(device, std::memory_order_release);
    }
    return device;
}

miradevice::miradevice(QObject *parent)
    : QObject(parent)
    , m_owner(new QThread)
    , m_context(new QObject)
    , m_commands(std::make_shared<PcscReaderCommands>(PcscTransport::instance()))
    , m_home(std::make_shared<Home>())
{
    m_home->device = this;
    m_owner->setObjectName(QStringLiteral("pcsc reader"));
    m_context->moveToThread(m_owner);
    connect(m_owner, &QThread::finished, m_context, &QObject::deleteLater);
    m_owner->start();
    m_clock.start();
}

miradevice::~miradevice()
{
    shutdown();
}

void miradevice::shutdown(int waitMs)
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Nobody waits for these any more: withdrawn without a report. The one
    // under way sees its flag and stops at its next card step.
    for (const Pending &pending : std::as_const(m_pending)) {
        pending.abandoned->store(true);
        delete pending.watchdog;
    }
    m_pending.clear();
    // Last on the owner thread: the reader shows idle, the kernel's
    // connection closes, on the thread that uses it; the thread then ends.
    QMetaObject::invokeMethod(
        m_context,
        [commands = m_commands] {
            commands->endChipTrade();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    const bool ended = m_owner->wait(qMax(0, waitMs));
    {
        QMutexLocker locker(&m_home->mutex);
        m_home->device = nullptr;
    }
    if (!ended) {
        // The reader holds its thread inside an exchange; it posts nothing
        // here any more and the kernel is never freed.
        qCWarning(lcChipcard) << "the reader's thread did not stop; left behind";
        // Should the exchange return after all, the thread frees itself.
        QThread *owner = std::exchange(m_owner, nullptr);
        connect(owner, &QThread::finished, owner, &QObject::deleteLater);
        if (owner->isFinished())
            owner->deleteLater();
        return;
    }
    delete m_owner;
    m_owner = nullptr;
}

bool miradevice::forwarded(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

void miradevice::post(const std::shared_ptr<Home> &home, std::function<void(miradevice *)> call)
{
    QMutexLocker locker(&home->mutex);
    miradevice *device = home->device;
    if (!device)
        return;
    QMetaObject::invokeMethod(
        device, [device, call = std::move(call)] { call(device); }, Qt::QueuedConnection);
}

void miradevice::run(int budgetMs, std::function<void()> fail, Work work, quint64 id)
{
    if (id == 0)
        id = m_nextId.fetch_add(1);
    auto abandoned = std::make_shared<std::atomic_bool>(false);
    if (m_shutDown) {
        if (fail)
            fail();
        return;
    }
    if (budgetMs > 0) {
        // A command's own time starts when the owner thread starts it
        // (started()). Until then it waits for the ones before it, which may
        // include one its caller gave up on that is still inside the reader:
        // only a reader that never lets go fails it, after a grace on top of
        // the queue's deadlines.
        const qint64 now = m_clock.elapsed();
        m_queueEndMs = qMax(now, m_queueEndMs) + budgetMs + m_marginMs;
        auto *watchdog = new QTimer(this);
        watchdog->setSingleShot(true);
        connect(watchdog, &QTimer::timeout, this, [this, id] { abandon(id); });
        watchdog->start(int(m_queueEndMs - now) + kQueueGraceMs);
        m_pending.insert(
            id, Pending{watchdog, std::move(fail), abandoned, budgetMs, m_queueEndMs, false});
    }
    ++m_outstanding;
    QMetaObject::invokeMethod(
        m_context,
        [home = m_home, id, abandoned, commands = m_commands, work = std::move(work)] {
            std::function<void()> report;
            // Its caller has been told it failed or withdrew it: it does not
            // reach the reader.
            if (!abandoned->load()) {
                post(home, [id](miradevice *device) { device->started(id); });
                EmvKernel::instance().setStopFlag(abandoned);
                report = work(*commands, id, *abandoned);
                EmvKernel::instance().setStopFlag({});
            }
            post(home, [id, abandoned, report = std::move(report)](miradevice *device) {
                device->finish(id, abandoned, report);
            });
        },
        Qt::QueuedConnection);
}

void miradevice::started(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || it->started)
        return;
    it->started = true;
    // Its own budget counts from now: what ran before it, an abandoned
    // command still inside the reader included, is not taken from it.
    const qint64 now = m_clock.elapsed();
    const qint64 deadline = now + it->budgetMs + m_marginMs;
    const qint64 later = deadline - it->deadlineMs;
    it->deadlineMs = deadline;
    it->watchdog->start(int(deadline - now));
    if (later > 0)
        extendDeadlines(std::next(it), later);
}

void miradevice::extendDeadlines(QMap<quint64, Pending>::iterator from, qint64 extraMs)
{
    for (auto it = from; it != m_pending.end(); ++it) {
        it->deadlineMs += extraMs;
        const int grace = it->started ? 0 : kQueueGraceMs;
        it->watchdog->start(int(qMax<qint64>(0, it->deadlineMs - m_clock.elapsed())) + grace);
    }
    m_queueEndMs += extraMs;
}

void miradevice::finish(quint64 id, const std::shared_ptr<std::atomic_bool> &abandoned,
                        const std::function<void()> &report)
{
    if (--m_outstanding <= 0) {
        m_outstanding = 0;
        m_queueEndMs = 0;
    }
    if (abandoned->load()) {
        qCInfo(lcChipcard) << "late result of reader command" << id << "dropped";
        return;
    }
    if (const auto it = m_pending.find(id); it != m_pending.end()) {
        delete it->watchdog;
        m_pending.erase(it);
    }
    if (report)
        report();
}

void miradevice::abandon(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    qCWarning(lcChipcard) << "reader command" << id << "not answered in time; reported failed";
    const Pending pending = *it;
    m_pending.erase(it);
    pending.abandoned->store(true);
    pending.watchdog->deleteLater();
    pending.fail();
}

void miradevice::cancel(quint64 request)
{
    if (forwarded([this, request] { cancel(request); }))
        return;
    const auto it = m_pending.find(request);
    if (it == m_pending.end())
        return;
    qCInfo(lcChipcard) << "reader command" << request << "withdrawn";
    it->abandoned->store(true);
    delete it->watchdog;
    m_pending.erase(it);
}

void miradevice::chipCardMet(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // The kernel's frames, the PIN entry and the chip data frame follow; the
    // commands queued behind this one wait for them too.
    extendDeadlines(it, (kPinSeconds + kChipDataSeconds + kKernelWorkSeconds) * 1000);
    ZVManager::chipCard = true;
    emit noticeICSwipe();
}

// ---- commands ---------------------------------------------------------------------

void miradevice::Command0200()
{
    if (forwarded([this] { Command0200(); }))
        return;
    const bool tradeBusy = ZVManager::tradeBusy;
    run(
        kIdsSeconds * 1000,
        [this] { emit IDReady(PcscTransport::NotConnected.toByteArray(), {}, false, {}); },
        [this, tradeBusy](PcscReaderCommands &commands, quint64,
                          const std::atomic_bool &) -> std::function<void()> {
            if (!commands.closeLeftoverKernelConnection(tradeBusy))
                return [this] { emit IDReady({}, {}, false, kTradeOwnsReader); };
            const PcscReaderCommands::Ids ids = commands.readIds();
            return [this, ids] { emit IDReady(ids.pid, ids.tid, ids.ok, {}); };
        });
}

void miradevice::Command0A01()
{
    if (forwarded([this] { Command0A01(); }))
        return;
    const bool tradeBusy = ZVManager::tradeBusy;
    run(
        kVersionSeconds * 1000, [this] { emit VersionReady({}, false); },
        [this, tradeBusy](PcscReaderCommands &commands, quint64,
                          const std::atomic_bool &) -> std::function<void()> {
            if (!commands.closeLeftoverKernelConnection(tradeBusy))
                return [this] { emit VersionReady({}, false); };
            const PcscReaderCommands::Version version = commands.readVersion();
            return [this, version] { emit VersionReady(version.text, version.ok); };
        });
}

quint64 miradevice::Command0208(const QByteArray &mode, const QByteArray &random,
                                const QByteArray &money, const QByteArray &extra,
                                const QByteArray &tck)
{
    // Known to the caller at once, from whichever thread it asks.
    const quint64 id = m_nextId.fetch_add(1);
    if (!forwarded([=, this] { queueTrade(id, mode, random, money, extra, tck); }))
        queueTrade(id, mode, random, money, extra, tck);
    return id;
}

void miradevice::queueTrade(quint64 id, const QByteArray &mode, const QByteArray &random,
                            const QByteArray &money, const QByteArray &extra, const QByteArray &tck)
{
    const int tradeType = ZVManager::tradeType;
    run(
        kTradeSeconds * 1000, [this, id] { reportTrade(id, disconnectedTrade()); },
        [=, this, home = m_home](PcscReaderCommands &commands, quint64,
                                 const std::atomic_bool &abandoned) -> std::function<void()> {
            commands.closeLeftoverKernelConnection();
            const PcscReaderCommands::Trade trade =
                commands.trade(mode, random, money, extra, tck, tradeType, [home, id] {
                    post(home, [id](miradevice *device) { device->chipCardMet(id); });
                });
            if (abandoned.load()) {
                // Nobody takes this card: a chip trade it left open ends here.
                commands.endChipTrade();
                return {};
            }
            return [this, id, trade] { reportTrade(id, trade); };
        },
        id);
}

void miradevice::Command0209(const QByteArray &random, const QByteArray &extra,
                             const QByteArray &cardInfo, const QByteArray &cardInfoBCD,
                             const QByteArray &cardPwd)
{
    if (forwarded([=, this] { Command0209(random, extra, cardInfo, cardInfoBCD, cardPwd); }))
        return;
    const int tradeType = ZVManager::tradeType;
    run(
        kChipDataSeconds * 1000, [this] { reportTrade(0, disconnectedTrade()); },
        [=, this](PcscReaderCommands &commands, quint64,
                  const std::atomic_bool &) -> std::function<void()> {
            // On the kernel's connection: nothing to close first.
            const PcscReaderCommands::Trade trade =
                commands.chipData(random, extra, cardInfo, cardInfoBCD, cardPwd, tradeType);
            return [this, trade] { reportTrade(0, trade); };
        });
}

void miradevice::reportTrade(quint64 request, const PcscReaderCommands::Trade &trade)
{
    if (trade.swiped)
        ZVManager::chipCard = false;
    if (!trade.iccData.isNull()) {
        // Stored before the reader's answer is reported: its receivers read them.
        ZVManager::iccData = trade.iccData;
        ZVManager::cardSeqNum = trade.cardSeqNum;
    }
    emit TradeReady(trade.cardInfo, trade.cardPwd, trade.mac, trade.ok, trade.resperr);
    emit TradeAnswered(request, trade.cardInfo, trade.cardPwd, trade.mac, trade.ok, trade.resperr);
}

void miradevice::UpdateVersion(const QByteArray &digital_envelope, int offset)
{
    if (forwarded([=, this] { UpdateVersion(digital_envelope, offset); }))
        return;
    const bool tradeBusy = ZVManager::tradeBusy;
    run((chunks(digital_envelope, offset) * kFirmwareChunkSeconds + kLoadEndSeconds) * 1000,
        [this] { emit UpdateVersionTaskCompleted(false); },
        [=, this](PcscReaderCommands &commands, quint64,
                  const std::atomic_bool &) -> std::function<void()> {
            if (!commands.closeLeftoverKernelConnection(tradeBusy))
                return [this] { emit UpdateVersionTaskCompleted(false); };
            const bool ok = commands.loadFirmware(digital_envelope, offset);
            return [this, ok] { emit UpdateVersionTaskCompleted(ok); };
        });
}

void miradevice::UpdateKey(const QByteArray &digital_envelope, int offset)
{
    if (forwarded([=, this] { UpdateKey(digital_envelope, offset); }))
        return;
    run((chunks(digital_envelope, offset) * kKeyChunkSeconds + kLoadEndSeconds) * 1000,
        [this] { emit UpdateKeyTaskCompleted(false); },
        [=, this](PcscReaderCommands &commands, quint64,
                  const std::atomic_bool &) -> std::function<void()> {
            commands.closeLeftoverKernelConnection();
            const bool ok = commands.loadKeys(digital_envelope, offset);
            return [this, ok] { emit UpdateKeyTaskCompleted(ok); };
        });
}

void miradevice::CompleteChipTrade(const QByteArray &issuerAnswer)
{
    if (forwarded([=, this] { CompleteChipTrade(issuerAnswer); }))
        return;
    run(
        kKernelWorkSeconds * 1000, [this] { emit ChipTradeCompleted(emv::ResultError); },
        [=, this](PcscReaderCommands &commands, quint64,
                  const std::atomic_bool &) -> std::function<void()> {
            const int result = commands.completeChipTrade(issuerAnswer);
            return [this, result] { emit ChipTradeCompleted(result); };
        });
}

void miradevice::EndChipTrade()
{
    if (forwarded([this] { EndChipTrade(); }))
        return;
    run(0, {},
        [](PcscReaderCommands &commands, quint64,
           const std::atomic_bool &) -> std::function<void()> {
            commands.endChipTrade();
            return {};
        });
}

void miradevice::ListDevices()
{
    if (forwarded([this] { ListDevices(); }))
        return;
    run(0, {},
        [](PcscReaderCommands &commands, quint64,
           const std::atomic_bool &) -> std::function<void()> {
            commands.listDevices();
            return {};
        });
}
