#pragma once

#include <QVariantMap>

// What a successful Init reply leaves in the session: server address,
// time-outs, reversal retries and the server clock offset. Shared by the main
// window's update check and the login page, which both receive Init replies.
namespace InitReply {
void apply(const QVariantMap &reply);
// The notice the reply asks to show now, or an empty text.
QString notice(const QVariantMap &reply);
} // namespace InitReply
