#pragma once

#include <QJsonObject>
#include <QString>

#include <mutex>

// Faults a test can switch on, each for the next `count` requests of its kind
// (sealed and open API alike, except where noted). Thread-safe.
class SimFaults
{
public:
    enum Kind {
        Late,           // answer after lateMs
        Drop,           // close the connection without an answer
        BadSignature,   // sealed replies: last signature byte flipped
        BadSize,        // sealed replies: first field disagrees with the body size
        Payment1101,    // payments answer "1101" (the trade must be reversed)
        Reversal1101,   // reversals answer "1101" (not yet reversed)
        Refuse,         // the business answer is a refusal
        Query2300,      // trade queries answer "2300" (the network is poor)
        QueryTwoRows,   // trade queries list the trade twice
        QueryNoRespcd,  // trade queries list the trade with an empty "respcd" cell
        ReversalDrop,   // reversals are lost on the way: no answer, nothing reversed
        Envelope300,    // update_keys answers a key envelope of 300 bytes
        ReversalLate,   // reversals are booked, and answered only after lateMs
        QueryDrop,      // trade queries are closed unanswered
        ReversalRefuse, // reversals are refused with a code of their own; nothing reversed
        QuerySilent,    // trade queries get no answer: the connection stays open and silent
        PaymentDrop,    // payments are lost on the way: no answer, nothing booked
        PaymentLate,    // payments are booked, and answered only after lateMs
        // Installer downloads (sim/server/README.md):
        InstallerStall,          // half the installer, then nothing for stallMs, then closed
        InstallerIgnoreRange,    // a Range request answered with the whole installer (200)
        InstallerDrop,           // half the installer, then the connection closes
        InstallerUnsigned,       // no signature beside the installer (404)
        InstallerTampered,       // one byte of the installer changed after signing
        InstallerOtherPublisher, // signed by another publisher under the same CA
        InstallerChunked,        // the installer in chunks, without a length
        KindCount
    };

    // Parses "name[=count]" as given on the command line or the control endpoint.
    bool set(const QString &name, int count);
    void setLateMs(int ms);
    void setStallMs(int ms);
    void setWrongCertificate(bool on);
    void reset();

    // Takes one shot of the fault when armed.
    bool take(Kind kind);
    int lateMs() const;
    int stallMs() const;
    bool wrongCertificate() const;
    QJsonObject state() const;

    static QString name(Kind kind);

private:
    mutable std::mutex m_mutex;
    int m_counts[KindCount] = {};
    int m_lateMs = 3000;
    int m_stallMs = 12000;
    bool m_wrongCert = false;
};
