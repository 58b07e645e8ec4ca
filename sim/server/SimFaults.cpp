/*
 * Keeps a countdown for each fault kind, the late and stall delays, and a wrong-certificate
 * switch, all behind one mutex so control and request threads can share them. set arms a fault by
 * the name that name() gives it. Each request of that kind spends one shot through take. state
 * reports everything as JSON.
 */
#include "SimFaults.h"

// These strings are what set matches against and what state uses as JSON keys, so renaming one
// changes both.
QString SimFaults::name(Kind kind)
{
    switch (kind) {
    case Late:
        return QStringLiteral("late");
    case Drop:
        return QStringLiteral("drop");
    case BadSignature:
        return QStringLiteral("bad-signature");
    case BadSize:
        return QStringLiteral("bad-size");
    case Payment1101:
        return QStringLiteral("payment-1101");
    case Reversal1101:
        return QStringLiteral("reversal-1101");
    case Refuse:
        return QStringLiteral("refuse");
    case Query2300:
        return QStringLiteral("query-2300");
    case QueryTwoRows:
        return QStringLiteral("query-two-rows");
    case QueryNoRespcd:
        return QStringLiteral("query-no-respcd");
    case ReversalDrop:
        return QStringLiteral("reversal-drop");
    case Envelope300:
        return QStringLiteral("envelope-300");
    case ReversalLate:
        return QStringLiteral("reversal-late");
    case QueryDrop:
        return QStringLiteral("query-drop");
    case ReversalRefuse:
        return QStringLiteral("reversal-refuse");
    case QuerySilent:
        return QStringLiteral("query-silent");
    case PaymentDrop:
        return QStringLiteral("payment-drop");
    case PaymentLate:
        return QStringLiteral("payment-late");
    case InstallerStall:
        return QStringLiteral("installer-stall");
    case InstallerIgnoreRange:
        return QStringLiteral("installer-ignore-range");
    case InstallerDrop:
        return QStringLiteral("installer-drop");
    case InstallerUnsigned:
        return QStringLiteral("installer-unsigned");
    case InstallerTampered:
        return QStringLiteral("installer-tampered");
    case InstallerOtherPublisher:
        return QStringLiteral("installer-other-publisher");
    case InstallerChunked:
        return QStringLiteral("installer-chunked");
    // KindCount is a count rather than a fault and gets an empty name.
    case KindCount:
        break;
    }
    return {};
}

bool SimFaults::set(const QString &faultName, int count)
{
    std::lock_guard lock(m_mutex);
    // wrong-certificate is a switch, not a countdown: any positive count turns it on, and zero or
    // less turns it off.
    if (faultName == QLatin1String("wrong-certificate")) {
        m_wrongCert = count > 0;
        return true;
    }
    for (int k = 0; k < KindCount; ++k) {
        if (name(Kind(k)) == faultName) {
            // Negative counts are stored as zero, which disarms the fault. An unknown name returns
            // false and changes nothing.
            m_counts[k] = qMax(0, count);
            return true;
        }
    }
    return false;
}

void SimFaults::setLateMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_lateMs = qMax(0, ms);
}

void SimFaults::setStallMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_stallMs = qMax(0, ms);
}

void SimFaults::setWrongCertificate(bool on)
{
    std::lock_guard lock(m_mutex);
    m_wrongCert = on;
}

// Disarms every fault and the certificate switch, but keeps the late and stall delays.
void SimFaults::reset()
{
    std::lock_guard lock(m_mutex);
    for (int &c : m_counts)
        c = 0;
    m_wrongCert = false;
}

// Each true result spends one shot, so a fault set to 2 hits the next two requests of its kind and
// then none.
bool SimFaults::take(Kind kind)
{
    std::lock_guard lock(m_mutex);
    if (m_counts[kind] <= 0)
        return false;
    --m_counts[kind];
    return true;
}

int SimFaults::lateMs() const
{
    std::lock_guard lock(m_mutex);
    return m_lateMs;
}

int SimFaults::stallMs() const
{
    std::lock_guard lock(m_mutex);
    return m_stallMs;
}

bool SimFaults::wrongCertificate() const
{
    std::lock_guard lock(m_mutex);
    return m_wrongCert;
}

// Counts are the shots still left, so a spent fault reads 0.
QJsonObject SimFaults::state() const
{
    std::lock_guard lock(m_mutex);
    QJsonObject o;
    for (int k = 0; k < KindCount; ++k)
        o.insert(name(Kind(k)), m_counts[k]);
    o.insert(QStringLiteral("late-ms"), m_lateMs);
    o.insert(QStringLiteral("stall-ms"), m_stallMs);
    o.insert(QStringLiteral("wrong-certificate"), m_wrongCert);
    return o;
}
