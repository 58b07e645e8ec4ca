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
    connect(this, &QWebEnginePage::loadStarted, this, &GatedWebPage::withdraw);
    connect(this, &QWebEnginePage::loadFinished, this, &GatedWebPage::publishIfTrusted);
    // A document replaced without a load of its own (its address changes
    // while no load runs) is judged at once.
    connect(this, &QWebEnginePage::urlChanged, this, [this] {
        if (!isTrusted(url()))
            withdraw();
    });
}

bool GatedWebPage::isTrusted(const QUrl &url) const
{
    return std::any_of(m_trustedOrigins.cbegin(), m_trustedOrigins.cend(), [&](const QUrl &o) {
        return o.scheme() == url.scheme() && o.host() == url.host() && portOf(o) == portOf(url);
    });
}

bool GatedWebPage::isPublished() const
{
    return m_channel->registeredObjects().contains(m_bridgeName);
}

void GatedWebPage::withdraw()
{
    if (isPublished())
        m_channel->deregisterObject(m_bridge);
}

void GatedWebPage::publishIfTrusted()
{
    // url() is the committed document's address: after a navigation that
    // committed nothing it is still that of the document shown.
    if (!isTrusted(url())) {
        withdraw();
        return;
    }
    if (!isPublished())
        m_channel->registerObject(m_bridgeName, m_bridge);
}
