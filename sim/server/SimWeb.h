#pragma once

#include <QByteArray>
#include <QString>

// The payment server's service pages for the terminal's web page: a
// credit-card repayment form and a phone recharge form that call the
// terminal's "toolsWidget" through qwebchannel.js, a page that frames a
// foreign page, and the foreign page itself (served on the second origin),
// which tries the same. Every page reports what it found to /web/report on its
// own origin, so the request log shows it. Pages for the bridge's gate: a
// foreign page that opens channels without pause (/web/flood), a page on
// either origin that goes to an address that shows no new page and asks for
// the bridge again (/web/hop), a server page that comes late
// (/web/slow?ms=N), and on both origins an empty answer (/web/nocontent, 204)
// and a download (/web/download).
namespace SimWeb {
// The page at path ("/web/tocredit", ...), empty when there is none. frameSrc
// is the foreign page's address for the framing page.
QByteArray page(const QString &path, bool foreign, const QString &frameSrc);
// qwebchannel.js as QtWebChannel ships it.
QByteArray channelScript();
} // namespace SimWeb
