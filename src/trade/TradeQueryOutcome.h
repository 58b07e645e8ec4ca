#pragma once

#include <QMap>
#include <QString>

// What the server's trade query says about a trade whose payment got no
// answer: approved, failed with the server's message, in doubt and to be
// reversed, or no usable answer at all. Pure reading of the reply; the page
// (or whoever settles a trade left in doubt) acts on it.
class TradeQueryOutcome
{
public:
    enum Kind {
        Approved,    // booked and not cancelled
        Failed,      // refused or cancelled; errorText() is the merchant's message
        Reverse,     // the server wants the trade reversed; errorText() as for Failed
        QueryFailed, // no answer, an unreadable one, or several trades;
                     // errorText() says why when the server did
        NotFound,    // the server has no such trade (yet: a payment late on
                     // its way may still arrive)
    };

    // ok and text as the query's answer signal carries them.
    static TradeQueryOutcome fromReply(bool ok, const QString &text);

    Kind kind() const { return m_kind; }
    QString errorText() const { return m_errorText; }
    // A cell of the trade's row ("syssn", "cardcd", ...); empty without a row.
    QString cell(const QString &column) const { return m_row.value(column); }
    static QString kindName(Kind kind);

private:
    TradeQueryOutcome(Kind kind, QString errorText = {})
        : m_kind(kind)
        , m_errorText(std::move(errorText))
    {}

    Kind m_kind;
    QString m_errorText;
    QMap<QString, QString> m_row;
};
