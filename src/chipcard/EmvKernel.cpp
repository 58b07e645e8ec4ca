/*
 * Runs a chip card transaction through a smart-card reader link. open connects, sends the reader
 * configuration and builds the EMV kernel, which then calls back into this object for power-on,
 * card commands, random bytes, PIN entry and display. Each request becomes a frame sent in one
 * transmit, followed by a second transmit that collects the reply. The reply's status byte can set
 * cancelled or timed-out flags; these persist until start or onlineResult and override later card
 * I/O results. The single instance comes from instance().
 */
#include "EmvKernel.h"

#include "ChipcardLog.h"
#include "DeploymentConfig.h"
#include "Kernel.h"
#include "KernelFrames.h"
#include "PcscFrame.h"
#include "PcscLink.h"
#include "PcscTransport.h"

#include <cstdio>

namespace {

// Reply buffer size for every transmit. exchange refuses any reply of kRefusedReplySize bytes or
// more.
constexpr int kKernelCapacity = 512;
constexpr int kRefusedReplySize = 272;
// Status values in a parsed reply that exchange turns into the cancelled and timed-out flags.
constexpr quint8 kStatusCancel = 0x0A;
constexpr quint8 kStatusTimeout = 0x01;

// The reader configuration sent at every open, as 8-byte escape commands.
constexpr const char *kConfigEscapes[] = {
    "40C7000000000000", "40C6000B20010000", "40C6040B20010100", "40C6000B20010000",
    "40A1058F20010000", "4056000000000000", "4054010000000000",
};

void say(const char *text)
{
    // Flushed at once, so each progress line reaches stdout even when it is redirected.
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The layout is header, a one-byte length, then the frame. Callers keep the frame to 1..255 bytes
// so the length fits; for example, a 20-byte frame gets length byte 0x14.
QByteArray apduWith(const char *headerHex, const QByteArray &frame)
{
    QByteArray apdu = QByteArray::fromHex(headerHex);
    apdu.append(char(frame.size()));
    apdu.append(frame);
    return apdu;
}

} // namespace

EmvKernel &EmvKernel::instance()
{
    // Never destroyed: a reader thread left inside a card exchange at exit
    // must not resume in freed memory, nor have its connection closed from
    // another thread by a destructor.
    static EmvKernel *kernel = new EmvKernel;
    return *kernel;
}

EmvKernel::EmvKernel()
    : m_link(std::make_unique<PcscLink>())
{}

EmvKernel::~EmvKernel() = default;

bool EmvKernel::isOpen() const
{
    return m_link->isConnected();
}

int EmvKernel::open()
{
    // Any existing connection is dropped first, so open can be called again.
    if (m_link->isConnected())
        m_link->disconnect(true);
    // Results are logged but do not stop the sequence. Afterwards m_lastError holds the connect
    // result.
    m_lastError = m_link->establish();
    say(m_lastError == 0 ? "SCardEstablishContext Ok!!!" : "SCardEstablishContext Error!!!");
    m_lastError = m_link->connect(PcscTransport::readerName());
    say(m_lastError == 0 ? "SCardConnect Ok!!!" : "SCardConnect Error!!!");
    // Counts transmits since this open; each exchange adds one or two.
    m_transmissions = 0;
    for (const char *command : kConfigEscapes)
        escape(QByteArray::fromHex(command));

    const QString dir = DeploymentConfig::instance().path(ConfigKey::KernelDir);
    // The kernel is rebuilt on every open from the deployment's kernel directory, with this object
    // as its card interface.
    m_kernel = std::make_unique<emv::Kernel>(*this, dir.toStdString());
    // On failure, -1 is returned while the connection stays open and m_kernel stays set.
    if (m_kernel->configure() != 0) {
        say("EMV Config Init Failed!!!");
        return -1;
    }
    return 0;
}

void EmvKernel::close()
{
    // Disconnect and release are tried and logged separately, so a failed disconnect does not skip
    // the release.
    long rc = m_link->disconnect(true);
    if (rc == 0)
        say("SCardDisconnect Ok!!!");
    else
        std::printf("SCardDisconnect Error[%ld]!!!\n", rc);
    rc = m_link->release();
    if (rc == 0)
        say("SCardReleaseContext Ok!!!");
    else
        std::printf("SCardReleaseContext Error[%ld]!!!\n", rc);
    std::fflush(stdout);
}

QByteArray EmvKernel::kernelFrame(quint8 command, quint8 sub, quint8 timeout,
                                  QByteArrayView data) const
{
    const QByteArray payload =
        PcscFrame::payload(PcscFrame::TypeKernel, command, sub, timeout, data);
    // An empty payload gives an empty frame, which exchange rejects.
    if (payload.isEmpty())
        return {};
    return PcscFrame::assemble(payload, QByteArray(4, '\0'));
}

QByteArray EmvKernel::ccid(quint8 type, QByteArrayView payload)
{
    // The sequence counter is a member, so numbering continues across messages.
    return KernelFrames::ccidMessage(type, m_sequence++, payload);
}

int EmvKernel::exchange(const QByteArray &frame, bool icc, QByteArray &out)
{
    out.clear();
    // The frame must fit apduWith's single length byte.
    if (frame.isEmpty() || frame.size() > 255)
        return -1;
    QByteArray first;
    ++m_transmissions;
    m_lastError = m_link->transmit(apduWith("9E000000", frame), first, kKernelCapacity, false);
    if (m_lastError != 0) {
        say("SCardTransmit Error!!!");
        return -1;
    }
    // A reply shorter than 2 bytes is refused here, before the second transmit.
    if (first.size() >= kRefusedReplySize || first.size() < 2) {
        std::printf("Read Data Size(%d)\n", int(first.size()));
        return -1;
    }
    // A two-byte reply starting 0x6B uses the alternative second command, and its reply is
    // returned unparsed. Otherwise frameTaken must accept the first reply, and its second byte is
    // appended to the read command.
    const bool alternative = first.size() == 2 && quint8(first[0]) == 0x6B;
    if (!alternative && !PcscTransport::frameTaken(first))
        return -1;
    const QByteArray second = alternative ? QByteArray::fromHex("9E01000000")
                                          : QByteArray::fromHex("9E0B0000") + first.mid(1, 1);
    QByteArray reply;
    ++m_transmissions;
    m_lastError = m_link->transmit(second, reply, kKernelCapacity, false);
    if (m_lastError != 0) {
        say("SCardTransmit Error!!!");
        return -1;
    }
    if (reply.size() >= kRefusedReplySize) {
        std::printf("Read Data Size(%d)\n", int(reply.size()));
        return -1;
    }
    if (alternative) {
        out = reply;
        return 0;
    }
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    if (!parsed.valid)
        return -1;
    // These flags stay set until start or onlineResult, so every later ioResult reports the stop
    // even if this exchange succeeded.
    if (parsed.status == kStatusCancel) {
        m_cancelled = true;
        say("User Press Cancel Key");
    } else if (parsed.status == kStatusTimeout) {
        m_timedOut = true;
        say("User Time Out");
    }
    // For frames that do not go to the card, the parsed data is returned whole.
    if (!icc) {
        out = parsed.data;
        return 0;
    }
    // CCID header (10 bytes), payload, check byte.
    if (parsed.data.size() < 11)
        return -1;
    // For example, 15 data bytes give 4 card bytes: indices 10 to 13.
    out = parsed.data.mid(10, parsed.data.size() - 11);
    return 0;
}

// Works like exchange but has no alternative path, no status flags and no parsing. Success means
// only that both transmits went through and frameTaken accepted the first reply; the second reply
// is returned raw.
bool EmvKernel::rawExchange(const QByteArray &frame, QByteArray &reply)
{
    reply.clear();
    if (frame.isEmpty() || frame.size() > 255)
        return false;
    QByteArray first;
    ++m_transmissions;
    m_lastError = m_link->transmit(apduWith("9E000000", frame), first, kKernelCapacity, false);
    if (m_lastError != 0 || !PcscTransport::frameTaken(first))
        return false;
    ++m_transmissions;
    m_lastError = m_link->transmit(QByteArray::fromHex("9E0B0000") + first.mid(1, 1), reply,
                                   kKernelCapacity, false);
    return m_lastError == 0;
}

// The show calls discard the reply, so a failure goes unreported.
void EmvKernel::showReading()
{
    QByteArray ignored;
    exchange(kernelFrame(0x0A, 0x0A, 0, KernelFrames::showReadingData()), false, ignored);
}

void EmvKernel::showAmount()
{
    QByteArray ignored;
    exchange(kernelFrame(0x0A, 0x0A, 0, KernelFrames::showAmountData(m_amount)), false, ignored);
}

void EmvKernel::showIdle()
{
    QByteArray ignored;
    exchange(kernelFrame(0x0A, 0x0A, 0, KernelFrames::showIdleData()), false, ignored);
}

void EmvKernel::showCardInUse()
{
    QByteArray ignored;
    exchange(kernelFrame(0x0A, 0x0A, 0, KernelFrames::showCardInUseData()), false, ignored);
}

QByteArray EmvKernel::getRandom(int n)
{
    QByteArray out;
    // A failure or a reply of the wrong length gives an empty array; for example, n = 8 needs
    // exactly 8 bytes back.
    if (n <= 0 || n > 255 ||
        exchange(kernelFrame(0x0A, 0x09, 0, QByteArray(1, char(n))), false, out) != 0 ||
        out.size() != n)
        return {};
    return out;
}

int EmvKernel::enterPin()
{
    QByteArray out;
    // 55 is passed as kernelFrame's timeout. Only an exactly 8-byte reply counts as a PIN block.
    if (exchange(kernelFrame(0x0A, 0x0B, 55, {}), false, out) != 0 || out.size() != 8)
        return -1;
    // The kernel callback enterPin(vector) copies the block from here, and start clears it.
    m_pinBlock = out;
    return 0;
}

QByteArray EmvKernel::cardPowerOn()
{
    QByteArray out;
    if (exchange(kernelFrame(0x03, 0x02, 0, KernelFrames::ccidPowerOn()), true, out) != 0)
        return {};
    return out;
}

QByteArray EmvKernel::cardExchange(const QByteArray &commandApdu)
{
    QByteArray out;
    const QByteArray message = ccid(KernelFrames::CcidXfrBlock, commandApdu);
    // A reply under 2 bytes counts as failure, so any result returned has at least two bytes.
    if (exchange(kernelFrame(0x03, 0x02, 0, message), true, out) != 0 || out.size() < 2)
        return {};
    return out;
}

void EmvKernel::escape(QByteArrayView command8)
{
    QByteArray ignored;
    exchange(kernelFrame(0x03, 0x02, 0, ccid(KernelFrames::CcidEscape, command8)), false, ignored);
}

// ---- transaction entry points ----------------------------------------------------

int EmvKernel::start()
{
    // Until open has built the kernel, each entry point returns an error or an empty value.
    if (!m_kernel)
        return emv::ResultError;
    // Flags from an earlier trade are cleared so they cannot stop this one.
    m_cancelled = m_timedOut = false;
    // A PIN block belongs to one cardholder's entry: never hand an earlier
    // trade's block to the reader with this card's data.
    m_pinBlock.clear();
    // Clamped into the kernel's unsigned 32-bit range: a negative amount becomes 0, and anything
    // above 4294967295 becomes 4294967295.
    m_kernel->setAmount(std::uint32_t(qBound<qint64>(0, m_amount, 0xffffffffLL)));
    return m_kernel->start();
}

int EmvKernel::onlineResult(const QByteArray &response)
{
    if (!m_kernel)
        return emv::ResultError;
    // A cancel or timeout from the first phase does not carry into the completion.
    m_cancelled = m_timedOut = false;
    return m_kernel->onlineResult(reinterpret_cast<const std::uint8_t *>(response.constData()),
                                  std::size_t(response.size()));
}

QByteArray EmvKernel::iccData() const
{
    if (!m_kernel)
        return {};
    const auto &data = m_kernel->iccData();
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

QByteArray EmvKernel::track2Text() const
{
    return m_kernel ? QByteArray::fromStdString(m_kernel->track2Text()) : QByteArray();
}

QString EmvKernel::panSequenceNumber() const
{
    // Without a kernel, the sequence number reads "000".
    return m_kernel ? QString::fromStdString(m_kernel->panSequenceNumber()) : QStringLiteral("000");
}

int EmvKernel::cardCommands() const
{
    return m_kernel ? int(m_kernel->apduCount()) : 0;
}

// ---- the kernel's card interface ---------------------------------------------------

emv::CardIo EmvKernel::ioResult(bool ok) const
{
    // A cancel takes precedence over a timeout, and both take precedence over the call's own
    // outcome.
    if (m_cancelled)
        return emv::CardIo::Cancelled;
    if (m_timedOut)
        return emv::CardIo::TimedOut;
    return ok ? emv::CardIo::Ok : emv::CardIo::Failed;
}

emv::CardIo EmvKernel::powerOn(std::vector<std::uint8_t> &atr)
{
    // A stop request answers Cancelled without sending anything to the reader.
    if (stopRequested())
        return emv::CardIo::Cancelled;
    QByteArray out;
    const bool ok =
        exchange(kernelFrame(0x03, 0x02, 0, KernelFrames::ccidPowerOn()), true, out) == 0;
    // exchange returns an empty output on every failure path, so the ATR is empty when power-on
    // fails.
    atr.assign(out.cbegin(), out.cend());
    return ioResult(ok);
}

emv::CardIo EmvKernel::exchange(const std::vector<std::uint8_t> &command,
                                std::vector<std::uint8_t> &response)
{
    if (stopRequested())
        return emv::CardIo::Cancelled;
    const QByteArray out = cardExchange(
        QByteArray(reinterpret_cast<const char *>(command.data()), qsizetype(command.size())));
    response.assign(out.cbegin(), out.cend());
    // An empty reply marks failure, because cardExchange returns empty on any error.
    return ioResult(!out.isEmpty());
}

emv::CardIo EmvKernel::randomBytes(std::size_t count, std::vector<std::uint8_t> &out)
{
    if (stopRequested())
        return emv::CardIo::Cancelled;
    const QByteArray bytes = getRandom(int(count));
    out.assign(bytes.cbegin(), bytes.cend());
    return ioResult(!bytes.isEmpty());
}

emv::CardIo EmvKernel::enterPin(std::vector<std::uint8_t> &pinBlock)
{
    if (stopRequested())
        return emv::CardIo::Cancelled;
    const bool ok = enterPin() == 0;
    // The block is cleared first, so a failed entry never returns earlier bytes.
    pinBlock.clear();
    if (ok)
        pinBlock.assign(m_pinBlock.cbegin(), m_pinBlock.cend());
    return ioResult(ok);
}

void EmvKernel::display(const std::string &text)
{
    // Skipped on a stop request. Otherwise the trimmed text is sent with the same command bytes as
    // the show calls, and the reply is ignored.
    if (stopRequested())
        return;
    QByteArray ignored;
    exchange(kernelFrame(0x0A, 0x0A, 0,
                         KernelFrames::showTextData(QString::fromStdString(text).trimmed())),
             false, ignored);
}
