/*
 * Keeps a list of pad requests and, after every change, lets grant() hand the pad to the most
 * urgent one: it pauses the former holder if that one still asks, then runs the new holder's
 * start. Destroyed users are dropped through their destroyed signal.
 */
#include "PadOwner.h"

#include "SaleLog.h"

PadOwner &PadOwner::instance()
{
    static PadOwner owner;
    return owner;
}

qsizetype PadOwner::chosen() const
{
    qsizetype best = -1;
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        // The strict comparison keeps the earliest among equals: with Signing at index 0 and
        // Calibration at index 1, index 1 is chosen.
        if (best < 0 || m_requests.at(i).use > m_requests.at(best).use)
            best = i;
    }
    return best;
}

void PadOwner::request(QObject *user, Use use, std::function<void()> start,
                       std::function<void()> pause)
{
    // Asking again first drops the user's earlier request, so each user has at most one.
    remove(user);
    m_requests.append(Request{user, use, std::move(start), std::move(pause)});
    connect(user, &QObject::destroyed, this, &PadOwner::forget, Qt::UniqueConnection);
    grant();
}

void PadOwner::release(QObject *user)
{
    remove(user);
    if (m_holder == user)
        m_holder = nullptr;
    grant();
}

void PadOwner::forget(QObject *user)
{
    release(user);
}

void PadOwner::remove(const QObject *user)
{
    // Requests whose user is already destroyed are also dropped here.
    m_requests.removeIf([user](const Request &r) { return r.user == user || r.user.isNull(); });
}

void PadOwner::grant()
{
    const qsizetype next = chosen();
    QObject *nextUser = next < 0 ? nullptr : m_requests.at(next).user.data();
    // An unchanged holder runs neither pause nor start, so reading is not restarted.
    if (nextUser == m_holder)
        return;
    if (m_holder) {
        // Still asking, but a more urgent use came: it stops reading for now.
        std::function<void()> pause;
        // A holder that released has no request left, so nothing is paused.
        for (const Request &r : std::as_const(m_requests)) {
            if (r.user == m_holder)
                pause = r.pause;
        }
        if (pause) {
            qCDebug(lcSale) << "sign pad paused for a more urgent use";
            pause();
        }
    }
    m_holder = nextUser;
    const std::function<void()> start = next >= 0 ? m_requests.at(next).start : nullptr;
    if (start)
        start();
}

QObject *PadOwner::holder() const
{
    return m_holder;
}

bool PadOwner::isWaiting(const QObject *user) const
{
    if (user == m_holder)
        return false;
    for (const Request &r : m_requests) {
        if (r.user == user)
            return true;
    }
    return false;
}
