#pragma once

#include "CardInterface.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>

class PcscLink;
namespace emv {
class Kernel;
}

// The kernel facade: the kernel's own exclusive PC/SC connection to the reader,
// the reader services the kernel needs (display, PIN entry, random numbers and
// the tunnel that carries ICC APDUs to the chip card as CCID messages), and the
// kernel's transaction entry points. One instance per process; all calls block,
// and run on the PC/SC reader's owner thread (see miradevice).
class EmvKernel : public emv::CardInterface
{
public:
    static EmvKernel &instance();
    ~EmvKernel() override;

    // Opens the connection, sends the reader configuration escapes and loads
    // the kernel parameters. PC/SC errors are printed and passed over; only a
    // configuration failure returns -1.
    int open();
    void close();
    bool isOpen() const;

    void showReading();
    void showAmount();
    void showIdle();
    void showCardInUse();
    // n random bytes from the reader; empty on failure.
    QByteArray getRandom(int n);
    // Asks the reader for the PIN; 0 with the 8-byte block kept, -1 otherwise.
    int enterPin();
    // The card's ATR; empty when no card answered or the exchange failed.
    QByteArray cardPowerOn();
    // The R-APDU with its status word; empty on failure.
    QByteArray cardExchange(const QByteArray &commandApdu);
    void escape(QByteArrayView command8);

    // One kernel frame (algorithm of the tunnel): APDU 1, then 9E 0B with the
    // announced Le (or 9E 01 when the reader answered 6B), replies of 272 bytes
    // or more refused, cancel and time-out noted, the frame stripped to its
    // data (and, with icc, to the CCID payload). 0 or -1.
    int exchange(const QByteArray &frame, bool icc, QByteArray &out);
    // A device frame on the kernel's connection: APDU 1, then always 9E 0B;
    // the raw reply. False on a PC/SC failure.
    bool rawExchange(const QByteArray &frame, QByteArray &reply);

    // Transaction entry points.
    void setAmount(qint64 fen) { m_amount = fen; }
    qint64 amount() const { return m_amount; }
    int start();
    int onlineResult(const QByteArray &response);
    QByteArray iccData() const;
    QByteArray track2Text() const;
    QString panSequenceNumber() const;
    // The PIN block the reader returned in this transaction; empty when none.
    QByteArray pinBlock() const { return m_pinBlock; }

    // While the flag is set, the transaction's card, PIN, random and display
    // steps end as cancelled without reaching the reader; the display and
    // connection calls of this class still work, so the reader can be shown
    // idle and closed. Set on the owner thread around one command; the flag
    // may be raised from any thread (the command was withdrawn, or the
    // program is ending).
    void setStopFlag(std::shared_ptr<const std::atomic_bool> flag) { m_stop = std::move(flag); }
    bool stopRequested() const { return m_stop && m_stop->load(); }

    bool userCancelled() const { return m_cancelled; }
    bool userTimedOut() const { return m_timedOut; }
    // PC/SC transmissions on the kernel connection since open (for measurements).
    int transmissions() const { return m_transmissions; }
    // C-APDUs the kernel sent to the card in the current transaction.
    int cardCommands() const;

private:
    EmvKernel();
    QByteArray kernelFrame(quint8 command, quint8 sub, quint8 timeout, QByteArrayView data) const;
    emv::CardIo ioResult(bool ok) const;
    QByteArray ccid(quint8 type, QByteArrayView payload);

    // emv::CardInterface
    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override;
    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override;
    emv::CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) override;
    emv::CardIo enterPin(std::vector<std::uint8_t> &pinBlock) override;
    void display(const std::string &text) override;

    std::unique_ptr<PcscLink> m_link;
    std::unique_ptr<emv::Kernel> m_kernel;
    long m_lastError = 0;
    quint8 m_sequence = 1;
    bool m_cancelled = false;
    bool m_timedOut = false;
    qint64 m_amount = 0;
    QByteArray m_pinBlock;
    int m_transmissions = 0;
    std::shared_ptr<const std::atomic_bool> m_stop;
};
