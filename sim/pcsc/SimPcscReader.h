#pragma once

#include "SimIdentity.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

namespace emvsim {
class SimCard;
class TestPki;
} // namespace emvsim

// The MIRA reader behind its vendor APDUs: takes the APDUs pcscd forwards to
// the card and answers them, checking every frame's check byte and MAC, and
// tunnelling CCID messages to a simulated EMV card. No I/O of its own.
class SimPcscReader : public QObject
{
    Q_OBJECT

public:
    enum class Card { None, Magstripe, Chip };
    enum class Fault { None, Cancel, Timeout, Unplug };
    // What a fault applies to.
    enum class Target {
        Any,
        Ids,
        Version,
        Trade,
        ChipData,
        Pin,
        Icc,
        KeyChunk,
        KeyExec,
        FirmwareChunk,
        FirmwareExec,
        Other // frames no fault names (display, random, prepare)
    };
    // How the reply to the target's frames is spoilt.
    enum class Spoil { None, Short, OverDeclared, Status };

    SimPcscReader(const SimIdentity &identity, const QString &stateDir,
                  std::shared_ptr<emvsim::TestPki> pki, QObject *parent = nullptr);
    ~SimPcscReader() override;

    // The card-side ATR: T=0 only, as the terminal's APDUs name T=0.
    static QByteArray atr();

    // One APDU from pcscd; the R-APDU. unplug is set when the reader is to
    // vanish instead of answering; hold says how long the answer is held
    // back (-1 not at all, 0 until "release", else milliseconds).
    QByteArray apdu(const QByteArray &command, bool *unplug, int *hold);

    // A control line (README.md); false with error for a bad line.
    bool apply(const QByteArray &line, QString *error);

    QByteArray defaultMacKey = QByteArray::fromHex("3132333435363738");
    QByteArray firmwareMac = QByteArray::fromHex("4D495241");

    // With events off only control answers are printed (for measurements).
    bool eventsOn() const { return m_eventsOn; }
    // How long the answer to the last APDU is held back (the cardholder
    // taking time to present the card); 0 for an answer at once.
    int takeAnswerDelay() { return std::exchange(m_answerDelayMs, 0); }

signals:
    void event(const QByteArray &line);

private:
    struct Frame
    {
        quint8 type = 0, command = 0, sub = 0, timeout = 0;
        QByteArray data;
    };
    QByteArray handle(const QByteArray &raw, bool *unplug);
    QByteArray reply(const Frame &request, quint8 status, const QByteArray &data = {}) const;
    bool faultFor(Target target, quint8 *status, bool *unplug);
    bool targets(Target wanted) const { return wanted == Target::Any || wanted == m_frameTarget; }
    // The answer to APDU 1 after the reply frame was built, spoilt if asked.
    QByteArray firstAnswer(bool display);
    QByteArray swipeData(const QByteArray &track2) const;
    QByteArray pinBlock() const;
    QByteArray ccid(const QByteArray &message, bool *ok);
    QByteArray trade(const Frame &frame, bool *unplug);
    QByteArray chipData(const Frame &frame, bool *unplug);
    QByteArray keyChunk(const Frame &frame, bool *unplug);
    QByteArray firmwareChunk(const Frame &frame, bool *unplug);
    QByteArray finishLoad(const Frame &frame, bool *unplug);
    bool loadCard(const QString &profile, QString *error);
    static bool targetNamed(const QByteArray &name, Target *target);
    bool applySpoil(const QList<QByteArray> &words, QString *error);

    SimIdentity m_id;
    QString m_stateDir;
    std::shared_ptr<emvsim::TestPki> m_pki;
    std::unique_ptr<emvsim::SimCard> m_chip;
    QString m_profile = QStringLiteral("dda");
    QByteArray m_chipPan; // card number of the chip card, for its PIN block
    Card m_card = Card::Magstripe;
    Fault m_fault = Fault::None;
    Target m_faultTarget = Target::Any;
    QByteArray m_version = "Sep 20 2014 10:20";
    QByteArray m_pending;
    QByteArray m_lastFetched;             // the last reply frame fetched
    Target m_frameTarget = Target::Other; // what the frame being handled is
    Spoil m_spoil = Spoil::None;
    Target m_spoilTarget = Target::Any;
    int m_spoilBytes = 0;     // Short, OverDeclared
    QByteArray m_spoilStatus; // Status: the answer to APDU 1
    int m_holdMs = -1;        // answers to the hold target held back
    Target m_holdTarget = Target::Any;
    quint8 m_keyExecStatus = 0x00;
    int m_bigReply = 0;  // bytes of the card's answers when set (too long for the terminal)
    int m_pinLength = 8; // bytes of the PIN entry's answer
    bool m_eventsOn = true;
    int m_cardWaitMs = 0; // the trade frame's answer waits this long
    // The card after its first GENERATE AC: still there (empty), pulled out
    // ("removed"), or answering the second GENERATE AC with this status word.
    QByteArray m_afterFirstAc;
    int m_generateAcs = 0; // GENERATE ACs since the card was powered
    int m_answerDelayMs = 0;
    bool m_alternativeDisplay = false; // display frames answered 6B, fetched with 9E 01

    // The load in progress (key or firmware) and its next expected position.
    enum class Load { None, Key, Firmware } m_load = Load::None;
    int m_nextOffset = 0;
    bool m_loadRefused = false;
    QByteArray m_loaded;
};
