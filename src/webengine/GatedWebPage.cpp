#include "GatedWebPage.h"

#include <QWebChannel>

namespace {
int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

GatedWebPage::GatedWebPage(QWebEngineProfile *profile, QObject *bridge, const QString &bridgeName,
                           QList<QUrl> trustedOrigins, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_channel(new QWebChannel(this))
    , m_bridge(bridge)
    , m_bridgeName(bridgeName)
    , m_trustedOrigins(std::move(trustedOrigins))
{
    setWebChannel(m_channel);
    connect(this, &QWebEnginePage::urlChanged, this, &GatedWebPage::gate);
}

bool GatedWebPage::isTrusted(const QUrl &url) const
{
    return std::any_of(m_trustedOrigins.cbegin(), m_trustedOrigins.cend(), [&](const QUrl &o) {
        return o.scheme() == url.scheme() && o.host() == url.host() && portOf(o) == portOf(url);
    });
}

bool GatedWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame)
        gate(url);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void GatedWebPage::gate(const QUrl &url)
{
    const bool published = m_channel->registeredObjects().contains(m_bridgeName);
    if (isTrusted(url) && !published)
        m_channel->registerObject(m_bridgeName, m_bridge);
    else if (!isTrusted(url) && published)
        m_channel->deregisterObject(m_bridge);
}
