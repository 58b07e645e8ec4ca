#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

// The signature pad serves one reader at a time: its driver reads for one
// thread only, and a calibration tap must never end up in a cardholder's
// signature. Whoever reads the pad asks for it here first. A calibration
// takes the pad from the sign page, which stops reading and starts again once
// the calibration gives the pad back; the sign page shown during a
// calibration waits for its end. GUI thread only.
class PadOwner : public QObject
{
    Q_OBJECT

public:
    // Later uses take the pad from earlier ones.
    enum class Use { Signing, Calibration };

    static PadOwner &instance();

    // Asks for the pad for user. start runs when the pad is the user's (at
    // once when nobody more urgent holds it); pause runs when a more urgent
    // use takes it away, and start again when it comes back. Asking again
    // replaces the earlier request. A user that is destroyed gives the pad
    // back.
    void request(QObject *user, Use use, std::function<void()> start, std::function<void()> pause);
    // Gives the pad back, or withdraws a request still waiting.
    void release(QObject *user);

    // The user reading the pad now; null when nobody is.
    QObject *holder() const;
    bool isWaiting(const QObject *user) const;

private:
    struct Request
    {
        QPointer<QObject> user;
        Use use;
        std::function<void()> start;
        std::function<void()> pause;
    };

    PadOwner() = default;
    // The request that should hold the pad: the most urgent, the earliest
    // among equals.
    qsizetype chosen() const;
    void remove(const QObject *user);
    void grant();
    void forget(QObject *user);

    QList<Request> m_requests;
    // The user whose start ran last and that has not given the pad back.
    QObject *m_holder = nullptr;
};
