/*
 * Parses the simulator's control lines into a SimBehaviour. apply splits a line into a verb and
 * its arguments, and two helpers turn hex bytes and command-target words into values. Each
 * recognised verb overwrites only the fields it governs, so settings from earlier lines stay in
 * force until they are overwritten or reset.
 */
#include "SimBehaviour.h"

namespace {

// Accepts hex text of one byte only: "ff" gives 255, while "100" parses but exceeds 0xFF, so it is
// rejected and *value is left untouched.
bool parseHexByte(const QByteArray &word, quint8 *value)
{
    bool ok = false;
    const uint v = word.toUInt(&ok, 16);
    if (!ok || v > 0xFF)
        return false;
    *value = quint8(v);
    return true;
}

} // namespace

// The match is exact and case-sensitive against the lower-case names; an unknown word returns
// false and leaves *target as it was.
bool SimBehaviour::parseTarget(const QByteArray &word, Target *target)
{
    static const QList<std::pair<QByteArray, Target>> names = {
        {"any", Target::Any},         {"posid", Target::PosId},     {"swipe", Target::Swipe},
        {"chip", Target::Chip},       {"writeic", Target::WriteIc}, {"keychunk", Target::KeyChunk},
        {"keyexec", Target::KeyExec},
    };
    for (const auto &[name, value] : names) {
        if (name == word) {
            *target = value;
            return true;
        }
    }
    return false;
}

bool SimBehaviour::apply(const QByteArray &line, QString *error)
{
    // simplified collapses runs of whitespace, so "busy   3" splits like "busy 3"; value() yields
    // an empty word past the end of the list.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray verb = words.value(0);
    const QByteArray arg = words.value(1);
    // Fields are stored as they are parsed, so a line reported as not understood may already have
    // changed some of them.
    bool ok = true;
    if (verb == "reset") {
        *this = SimBehaviour{};
    } else if (verb == "busy") {
        busyCount = arg.toInt(&ok);
        // Without a third word the busy replies use type 0x23 alone; "mix" makes them cycle
        // through three types.
        const QByteArray types = words.value(2, "23");
        if (types == "mix") {
            busyTypes = {0x23, 0x41, 0x42};
        } else {
            quint8 type = 0;
            ok = ok && parseHexByte(types, &type);
            busyTypes = {type};
        }
        if (words.size() > 3)
            ok = ok && parseTarget(words.value(3), &busyTarget);
        else
            busyTarget = Target::Any;
    } else if (verb == "fault") {
        static const QList<std::pair<QByteArray, Fault>> faults = {
            {"none", Fault::None},           {"cancel", Fault::Cancel}, {"timeout", Fault::Timeout},
            {"readerror", Fault::ReadError}, {"unplug", Fault::Unplug}, {"silent", Fault::Silent},
            {"refuse", Fault::Refuse},
        };
        // An unknown fault name leaves ok false and fault unchanged; the names are distinct, so at
        // most one entry matches.
        ok = false;
        for (const auto &[name, value] : faults) {
            if (name == arg) {
                fault = value;
                ok = true;
            }
        }
        faultTarget = Target::Any;
        if (words.size() > 2)
            ok = ok && parseTarget(words.value(2), &faultTarget);
    } else if (verb == "delay") {
        delayMs = arg.toInt(&ok);
        ok = ok && delayMs >= 0;
        delayTarget = Target::Any;
        if (words.size() > 2)
            ok = ok && parseTarget(words.value(2), &delayTarget);
    } else if (verb == "cardwait") {
        // The cardholder takes this long to present the card: the swipe's
        // answer is held back, as a delay of the swipe is.
        delayMs = arg.toInt(&ok);
        // cardwait takes no target word and always aims the hold at the swipe; it shares delayMs
        // and delayTarget with delay, so it replaces an earlier delay setting.
        ok = ok && delayMs >= 0 && words.size() == 2;
        delayTarget = Target::Swipe;
    } else if (verb == "split") {
        splitParts = arg.toInt(&ok);
        ok = ok && splitParts >= 1;
    } else if (verb == "garbage") {
        ok = arg == "on" || arg == "off";
        garbage = arg == "on";
    } else if (verb == "card") {
        ok = arg == "magstripe" || arg == "chip";
        card = arg == "chip" ? Card::Chip : Card::Magstripe;
    } else if (verb == "chipresult") {
        ok = parseHexByte(arg, &chipResult);
    } else if (verb == "writeic") {
        writeIcRemoved = arg == "removed";
        ok = writeIcRemoved || parseHexByte(arg, &writeIcVerdict);
    } else if (verb == "keyexec") {
        ok = parseHexByte(arg, &keyExecResult);
    } else {
        ok = false;
    }
    if (!ok)
        *error = QStringLiteral("cannot understand: ") + QString::fromLatin1(line);
    return ok;
}
