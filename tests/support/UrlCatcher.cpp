/*
 * Makes this object the desktop handler for http and https while it lives; openUrl records and
 * signals each address instead of opening it.
 */
#include "UrlCatcher.h"

#include <QDesktopServices>

UrlCatcher::UrlCatcher()
{
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QLatin1StringView(scheme), this, "openUrl");
}

UrlCatcher::~UrlCatcher()
{
    for (const char *scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QLatin1StringView(scheme));
}

void UrlCatcher::openUrl(const QUrl &url)
{
    opened << url;
    emit caught(url);
}
