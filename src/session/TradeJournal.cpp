/*
 * Persists pending trades as one JSON file per account: a root object with a format number and a
 * trades array, each entry written by toJson and read back by fromJson. load replaces the
 * in-memory list from disk and renames an unreadable file aside. recordSent, markAnswered,
 * markReversalSent and settle change one entry found by its client serial number and client time,
 * then save rewrites the whole file through QSaveFile and syncs the folder. Settled entries refuse
 * further marks, and settling trims old ones.
 */
#include "TradeJournal.h"

#include "SessionLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <iterator>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Written as "format" in every file; load rejects a file whose number differs.
constexpr int kFormat = 1;

// Indexed by State's value, so the order must match the enum: stateName reads by index and
// fromJson turns a name back into the index.
const QLatin1StringView kStates[] = {QLatin1StringView("sent"), QLatin1StringView("answered"),
                                     QLatin1StringView("reversal sent"),
                                     QLatin1StringView("settled")};

// The account's own file. The id comes from the server, so anything but a
// plain name is replaced by its hash rather than used as a path.
QString fileNameFor(const QString &userId)
{
    // Ids of 1 to 64 letters, digits, "_" or "-" are used as they stand, so "u-42" gives
    // "trades-u-42.json"; any other id becomes the 64 hex digits of its SHA-256.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QString name =
        plain.match(userId).hasMatch()
            ? userId
            : QString::fromLatin1(
                  QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QStringLiteral("trades-") + name + QStringLiteral(".json");
}

// Renaming a field that fromJson requires (state, clisn, txdtm, tradetype) makes existing journals
// unreadable; the other fields would just load empty.
QJsonObject toJson(const TradeJournal::Entry &e)
{
    return QJsonObject{{QStringLiteral("tradetype"), e.tradeType},
                       {QStringLiteral("chip"), e.chip},
                       {QStringLiteral("txamt"), e.txamt},
                       {QStringLiteral("terminalid"), e.terminalId},
                       {QStringLiteral("clisn"), e.clisn},
                       {QStringLiteral("txdtm"), e.txdtm},
                       {QStringLiteral("syssn"), e.syssn},
                       {QStringLiteral("psamid"), e.psamId},
                       {QStringLiteral("mac"), e.macHex},
                       {QStringLiteral("icc"), e.iccData},
                       {QStringLiteral("cardseq"), e.cardSeqNum},
                       {QStringLiteral("orderno"), e.orderNo},
                       {QStringLiteral("callback"), e.callbackUrl},
                       {QStringLiteral("sent"), e.sent.toString(Qt::ISODate)},
                       {QStringLiteral("state"), TradeJournal::stateName(e.state)},
                       {QStringLiteral("outcome"), e.outcome},
                       {QStringLiteral("updated"), e.updated.toString(Qt::ISODate)}};
}

bool fromJson(const QJsonValue &value, TradeJournal::Entry *e)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    auto text = [&o](const char *key) { return o.value(QLatin1StringView(key)).toString(); };
    const QString state = text("state");
    int stateIndex = -1;
    for (int i = 0; i < int(std::size(kStates)); ++i) {
        if (state == kStates[i])
            stateIndex = i;
    }
    // An entry is refused, and with it the whole file in load, when state is not one of kStates,
    // clisn or txdtm is missing or empty, or tradetype is not a number.
    if (stateIndex < 0 || text("clisn").isEmpty() || text("txdtm").isEmpty() ||
        !o.value(QLatin1StringView("tradetype")).isDouble())
        return false;
    // The remaining fields are optional: a missing text becomes empty, a missing chip false, and a
    // missing time an invalid QDateTime.
    e->tradeType = o.value(QLatin1StringView("tradetype")).toInt();
    e->chip = o.value(QLatin1StringView("chip")).toBool();
    e->txamt = text("txamt");
    e->terminalId = text("terminalid");
    e->clisn = text("clisn");
    e->txdtm = text("txdtm");
    e->syssn = text("syssn");
    e->psamId = text("psamid");
    e->macHex = text("mac");
    e->iccData = text("icc");
    e->cardSeqNum = text("cardseq");
    e->orderNo = text("orderno");
    e->callbackUrl = text("callback");
    e->state = TradeJournal::State(stateIndex);
    e->outcome = text("outcome");
    e->updated = QDateTime::fromString(text("updated"), Qt::ISODate);
    // Journals written before the send time was kept: the last change is
    // the latest it can have been.
    e->sent = o.contains(QLatin1StringView("sent"))
                  ? QDateTime::fromString(text("sent"), Qt::ISODate)
                  : e->updated;
    return true;
}

// A rename is only durable once the folder itself reached the disk.
void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

bool TradeJournal::Entry::sameTrade(const Entry &other) const
{
    // The same pair of client serial number and client time that find and every mark use to locate
    // an entry.
    return clisn == other.clisn && txdtm == other.txdtm;
}

TradeJournal::TradeJournal(const QString &folder, const QString &userId)
    : m_path(QDir(folder).filePath(fileNameFor(userId)))
{}

QString TradeJournal::stateName(State state)
{
    return kStates[int(state)];
}

bool TradeJournal::load()
{
    // Cleared first, so every failure path, including a file renamed aside, leaves an empty
    // journal rather than the previous list.
    m_entries.clear();
    QFile file(m_path);
    if (!file.exists())
        return true;
    bool sound = file.open(QIODevice::ReadOnly);
    QJsonParseError error{};
    const QJsonDocument document =
        sound ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    const QJsonObject root = document.object();
    // Sound only if the file opened and parsed without error to an object that carries format 1
    // and a "trades" array.
    sound = sound && error.error == QJsonParseError::NoError && document.isObject() &&
            root.value(QLatin1StringView("format")).toInt() == kFormat &&
            root.value(QLatin1StringView("trades")).isArray();
    QList<Entry> entries;
    if (sound) {
        for (const QJsonValue &value : root.value(QLatin1StringView("trades")).toArray()) {
            Entry entry;
            // One bad entry discards the whole file rather than loading the rest.
            if (!fromJson(value, &entry)) {
                sound = false;
                break;
            }
            entries.append(entry);
        }
    }
    if (!sound) {
        const QString aside =
            m_path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        // Moving the file out of the way lets the next save start a fresh journal at the original
        // path.
        QFile::rename(m_path, aside);
        qCWarning(lcSession) << "trade journal unreadable, kept aside as" << aside;
        return false;
    }
    m_entries = entries;
    return true;
}

QList<TradeJournal::Entry> TradeJournal::unsettledEntries() const
{
    QList<Entry> out;
    for (const Entry &entry : m_entries) {
        if (entry.state != State::Settled)
            out.append(entry);
    }
    return out;
}

std::optional<TradeJournal::Entry> TradeJournal::unsettled() const
{
    for (const Entry &entry : m_entries) {
        if (entry.state != State::Settled)
            return entry;
    }
    return std::nullopt;
}

TradeJournal::Entry *TradeJournal::find(const QString &clisn, const QString &txdtm)
{
    // Linear scan returning the first match; the pointer stays valid only until m_entries changes.
    for (Entry &entry : m_entries) {
        if (entry.clisn == clisn && entry.txdtm == txdtm)
            return &entry;
    }
    return nullptr;
}

bool TradeJournal::recordSent(const Entry &entry)
{
    // A repeated send of the same trade replaces its entry in place and resets state and both
    // times, even if it was settled; a new trade goes to the end, keeping the list oldest first.
    Entry fresh = entry;
    fresh.state = State::Sent;
    fresh.updated = QDateTime::currentDateTime();
    fresh.sent = fresh.updated;
    if (Entry *known = find(entry.clisn, entry.txdtm))
        *known = fresh;
    else
        m_entries.append(fresh);
    // The in-memory change stays even when save fails; lastError then says why the file was not
    // written.
    return save();
}

bool TradeJournal::markAnswered(const QString &clisn, const QString &txdtm, const QString &syssn)
{
    Entry *entry = find(clisn, txdtm);
    // A settled trade keeps its final state: late answers are refused with false and nothing is
    // written.
    if (!entry || entry->state == State::Settled)
        return false;
    entry->state = State::Answered;
    // An empty syssn keeps one recorded earlier instead of wiping it.
    if (!syssn.isEmpty())
        entry->syssn = syssn;
    entry->updated = QDateTime::currentDateTime();
    return save();
}

bool TradeJournal::markReversalSent(const QString &clisn, const QString &txdtm)
{
    Entry *entry = find(clisn, txdtm);
    // Allowed from Sent or Answered, and again from ReversalSent, which then only refreshes
    // updated.
    if (!entry || entry->state == State::Settled)
        return false;
    entry->state = State::ReversalSent;
    entry->updated = QDateTime::currentDateTime();
    return save();
}

bool TradeJournal::settle(const QString &clisn, const QString &txdtm, const QString &outcome)
{
    Entry *entry = find(clisn, txdtm);
    if (!entry)
        return false;
    // The first settling names the outcome; a result page that follows it
    // (a trade settled as never booked is shown on the failure page) keeps it.
    if (entry->state == State::Settled)
        return true;
    entry->state = State::Settled;
    entry->outcome = outcome;
    entry->updated = QDateTime::currentDateTime();
    // Trimming happens here, where the settled count can grow, and before save, so the file
    // written holds at most KeptSettled settled entries.
    dropOldSettled();
    return save();
}

void TradeJournal::dropOldSettled()
{
    int settled = 0;
    for (const Entry &entry : m_entries)
        settled += entry.state == State::Settled;
    // Removes the oldest settled entries first: with 7 settled, the first 2 met are erased and the
    // loop stops; unsettled entries are never touched.
    for (auto it = m_entries.begin(); it != m_entries.end() && settled > KeptSettled;) {
        if (it->state == State::Settled) {
            it = m_entries.erase(it);
            --settled;
        } else {
            ++it;
        }
    }
}

bool TradeJournal::save()
{
    // The folder may not exist yet on the first save, hence mkpath.
    const QString folder = QFileInfo(m_path).absolutePath();
    m_lastError.clear();
    if (!QDir().mkpath(folder)) {
        m_lastError = QStringLiteral("cannot make the folder ") + folder;
        qCWarning(lcSession) << "trade journal folder cannot be made:" << folder;
        return false;
    }
    QJsonArray trades;
    for (const Entry &entry : m_entries)
        trades.append(toJson(entry));
    const QJsonObject root{{QStringLiteral("format"), kFormat}, {QStringLiteral("trades"), trades}};
    // QSaveFile writes a temporary file beside the journal, flushes it to disk
    // and renames it over the journal only when everything was written.
    // It names the merchant's trades and keeps chip data: the owner's alone,
    // from before the first byte is written.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(m_path);
    // The chain stops at the first failing step; without a commit the temporary file is discarded
    // and the old journal remains.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        m_lastError = file.errorString();
        qCWarning(lcSession) << "trade journal not written:" << m_lastError;
        return false;
    }
    syncFolder(folder);
    return true;
}
