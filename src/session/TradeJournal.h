#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The pending-trade journal: one small file per merchant account in the data
// folder that remembers every payment from the moment before it leaves the
// program until its outcome is final, so that a trade cut off by a crash or a
// power cut can be settled at the next start. It holds no track data, PIN
// block, key or signature: only what the trade query and a reversal need.
//
// Every change rewrites the whole file through a temporary file that is
// flushed to disk and then renamed over the old one, so a crash at any moment
// leaves either the old or the new journal.
class TradeJournal
{
public:
    enum class State { Sent, Answered, ReversalSent, Settled };

    struct Entry
    {
        int tradeType = 0;
        bool chip = false;
        QString txamt;
        QString terminalId;
        QString clisn; // the payment's client serial number
        QString txdtm; // the payment's client time
        QString syssn; // the server's serial number, once known
        QString psamId;
        QString macHex; // sent again with a reversal
        // A chip trade's chip data and card sequence number, as the caller
        // enciphered them: its reversal repeats them.
        QString iccData;
        QString cardSeqNum;
        // An order payment's order and the address that tells the ordering
        // program the order is over.
        QString orderNo;
        QString callbackUrl;
        QDateTime sent; // when the payment was recorded, just before it left
        State state = State::Sent;
        QString outcome; // how it was settled
        QDateTime updated;

        bool sameTrade(const Entry &other) const;
    };

    // Settled entries kept for support; older ones are dropped.
    static constexpr int KeptSettled = 5;

    // The journal of one merchant account inside folder.
    TradeJournal(const QString &folder, const QString &userId);

    QString filePath() const { return m_path; }

    // Reads the file. A missing file is an empty journal; a file that cannot
    // be read as a journal is renamed aside (".corrupt-<time>") with a log
    // line, and the journal starts empty. False only when that happened.
    bool load();

    // The first trade whose outcome is not final, if any, and all of them,
    // oldest first.
    std::optional<Entry> unsettled() const;
    QList<Entry> unsettledEntries() const;
    QList<Entry> entries() const { return m_entries; }

    // Each change is on disk when it returns true.
    bool recordSent(const Entry &entry);
    bool markAnswered(const QString &clisn, const QString &txdtm, const QString &syssn);
    bool markReversalSent(const QString &clisn, const QString &txdtm);
    bool settle(const QString &clisn, const QString &txdtm, const QString &outcome);

    static QString stateName(State state);
    // Why the last change could not be written; empty after one that was.
    QString lastError() const { return m_lastError; }

private:
    Entry *find(const QString &clisn, const QString &txdtm);
    bool save();
    void dropOldSettled();

    QString m_path;
    QString m_lastError;
    QList<Entry> m_entries; // oldest first
};
