#include "miradevice.h"

#include "ChipcardLog.h"
#include "Kernel.h"
#include "PcscReaderCommands.h"
#include "PcscTransport.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QTimer>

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
constexpr int kOwnerStopMs = 3000;
// What a reader check answers while a chip trade holds the reader.
const QByteArray kTradeOwnsReader = QByteArrayLiteral("trade in progress");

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
{
    m_owner->setObjectName(QStringLiteral("pcsc reader"));
    m_context->moveToThread(m_owner);
    connect(m_owner, &QThread::finished, m_context, &QObject::deleteLater);
    m_owner->start();
    m_clock.start();
}

miradevice::~miradevice()
{
    m_owner->quit();
    // A reader stuck inside a transmit keeps its thread: the process is
    // ending, and waiting for the reader is what this class avoids.
    if (!m_owner->wait(kOwnerStopMs)) {
        qCWarning(lcChipcard) << "the reader's thread did not stop; left behind";
        return;
    }
    delete m_owner;
}

bool miradevice::forwarded(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

void miradevice::run(int budgetMs, std::function<void()> fail, Work work)
{
    const quint64 id = m_nextId++;
    auto abandoned = std::make_shared<std::atomic_bool>(false);
    if (budgetMs > 0) {
        // Commands wait for the ones before them: each deadline counts from
        // the previous one.
        const qint64 now = m_clock.elapsed();
        m_queueEndMs = qMax(now, m_queueEndMs) + budgetMs + m_marginMs;
        auto *watchdog = new QTimer(this);
        watchdog->setSingleShot(true);
        connect(watchdog, &QTimer::timeout, this, [this, id] { abandon(id); });
        watchdog->start(int(m_queueEndMs - now));
        m_pending.insert(id, Pending{watchdog, std::move(fail), abandoned});
    }
    QMetaObject::invokeMethod(
        m_context,
        [this, id, abandoned, commands = m_commands, work = std::move(work)] {
            // Its caller has been told it failed: it does not reach the reader.
            if (abandoned->load())
                return;
            std::function<void()> report = work(*commands, id);
            QMetaObject::invokeMethod(
                this,
                [this, id, abandoned, report = std::move(report)] {
                    finish(id, abandoned, report);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void miradevice::finish(quint64 id, const std::shared_ptr<std::atomic_bool> &abandoned,
                        const std::function<void()> &report)
{
    if (abandoned->load()) {
        qCInfo(lcChipcard) << "late result of reader command" << id << "dropped";
        return;
    }
    if (const auto it = m_pending.find(id); it != m_pending.end()) {
        delete it->watchdog;
        m_pending.erase(it);
    }
    if (m_pending.isEmpty())
        m_queueEndMs = 0;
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
    if (m_pending.isEmpty())
        m_queueEndMs = 0;
    pending.fail();
}

void miradevice::chipCardMet(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // The kernel's frames, the PIN entry and the chip data frame follow; the
    // commands queued behind this one wait for them too.
    const int extraMs = (kPinSeconds + kChipDataSeconds + kKernelWorkSeconds) * 1000;
    for (auto later = it; later != m_pending.end(); ++later)
        later->watchdog->start(later->watchdog->remainingTime() + extraMs);
    m_queueEndMs += extraMs;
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
        [this, tradeBusy](PcscReaderCommands &commands, quint64) -> std::function<void()> {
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
        [this, tradeBusy](PcscReaderCommands &commands, quint64) -> std::function<void()> {
            if (!commands.closeLeftoverKernelConnection(tradeBusy))
                return [this] { emit VersionReady({}, false); };
            const PcscReaderCommands::Version version = commands.readVersion();
            return [this, version] { emit VersionReady(version.text, version.ok); };
        });
}

void miradevice::Command0208(const QByteArray &mode, const QByteArray &random,
                             const QByteArray &money, const QByteArray &extra,
                             const QByteArray &tck)
{
    if (forwarded([=, this] { Command0208(mode, random, money, extra, tck); }))
        return;
    const int tradeType = ZVManager::tradeType;
    run(
        kTradeSeconds * 1000,
        [this] { emit TradeReady({}, {}, {}, false, QStringLiteral("disconnected")); },
        [=, this](PcscReaderCommands &commands, quint64 id) -> std::function<void()> {
            commands.closeLeftoverKernelConnection();
            const PcscReaderCommands::Trade trade =
                commands.trade(mode, random, money, extra, tck, tradeType, [this, id] {
                    QMetaObject::invokeMethod(
                        this, [this, id] { chipCardMet(id); }, Qt::QueuedConnection);
                });
            return [this, trade] { reportTrade(trade); };
        });
}

void miradevice::Command0209(const QByteArray &random, const QByteArray &extra,
                             const QByteArray &cardInfo, const QByteArray &cardInfoBCD,
                             const QByteArray &cardPwd)
{
    if (forwarded([=, this] { Command0209(random, extra, cardInfo, cardInfoBCD, cardPwd); }))
        return;
    const int tradeType = ZVManager::tradeType;
    run(
        kChipDataSeconds * 1000,
        [this] { emit TradeReady({}, {}, {}, false, QStringLiteral("disconnected")); },
        [=, this](PcscReaderCommands &commands, quint64) -> std::function<void()> {
            // On the kernel's connection: nothing to close first.
            const PcscReaderCommands::Trade trade =
                commands.chipData(random, extra, cardInfo, cardInfoBCD, cardPwd, tradeType);
            return [this, trade] { reportTrade(trade); };
        });
}

void miradevice::reportTrade(const PcscReaderCommands::Trade &trade)
{
    if (trade.swiped)
        ZVManager::chipCard = false;
    if (!trade.iccData.isNull()) {
        // Stored before the reader's answer is reported: its receivers read them.
        ZVManager::iccData = trade.iccData;
        ZVManager::cardSeqNum = trade.cardSeqNum;
    }
    emit TradeReady(trade.cardInfo, trade.cardPwd, trade.mac, trade.ok, trade.resperr);
}

void miradevice::UpdateVersion(const QByteArray &digital_envelope, int offset)
{
    if (forwarded([=, this] { UpdateVersion(digital_envelope, offset); }))
        return;
    const bool tradeBusy = ZVManager::tradeBusy;
    run((chunks(digital_envelope, offset) * kFirmwareChunkSeconds + kLoadEndSeconds) * 1000,
        [this] { emit UpdateVersionTaskCompleted(false); },
        [=, this](PcscReaderCommands &commands, quint64) -> std::function<void()> {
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
        [=, this](PcscReaderCommands &commands, quint64) -> std::function<void()> {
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
        [=, this](PcscReaderCommands &commands, quint64) -> std::function<void()> {
            const int result = commands.completeChipTrade(issuerAnswer);
            return [this, result] { emit ChipTradeCompleted(result); };
        });
}

void miradevice::EndChipTrade()
{
    if (forwarded([this] { EndChipTrade(); }))
        return;
    run(0, {}, [](PcscReaderCommands &commands, quint64) -> std::function<void()> {
        commands.endChipTrade();
        return {};
    });
}

void miradevice::ListDevices()
{
    if (forwarded([this] { ListDevices(); }))
        return;
    run(0, {}, [](PcscReaderCommands &commands, quint64) -> std::function<void()> {
        commands.listDevices();
        return {};
    });
}
