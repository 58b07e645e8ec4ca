#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the simulated reader does, switchable per run (options) or while it
// runs (control lines, see README.md).
struct SimBehaviour
{
    enum class Fault { None, Cancel, Timeout, ReadError, Unplug, Silent, Refuse };
    enum class Card { Magstripe, Chip };

    // Which command a fault or "still working" replies apply to.
    enum class Target { Any, PosId, Swipe, Chip, WriteIc, KeyChunk, KeyExec };

    int busyCount = 0;             // "still working" replies before each answer
    QList<quint8> busyTypes{0x23}; // cycled through
    Target busyTarget = Target::Any;
    Fault fault = Fault::None;
    Target faultTarget = Target::Any;
    int splitParts = 1;   // writes per reply
    bool garbage = false; // stray bytes before each reply
    Card card = Card::Magstripe;
    quint8 chipResult = 0x03;     // "TradeResult" of the chip trade
    quint8 writeIcVerdict = 0x03; // 03 accept, 02 decline
    bool writeIcRemoved = false;  // the card is gone before the issuer's answer
    quint8 keyExecResult = 0x00;
    int delayMs = 0; // the final answer is held back this long
    Target delayTarget = Target::Any;

    bool delays(Target target) const
    {
        return delayMs > 0 && (delayTarget == Target::Any || delayTarget == target);
    }

    // One control line such as "busy 3 mix" or "fault cancel swipe".
    bool apply(const QByteArray &line, QString *error);

    static bool parseTarget(const QByteArray &word, Target *target);
};
