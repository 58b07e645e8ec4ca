/*
 * Shows a payment-server service page inside the program and manages the browser behind it.
 * ensureBackend makes the backend on the first showing and wires it to the progress bar, the
 * finish handler and the certificate check. NavigatedToPage then passes on the session cookie and
 * loads either the last address or ZVManager::webPageUrl under a loading cover. hideEvent parks
 * the browser on a blank page and remembers where it was, and endSession forgets that address, the
 * cookies and the history. The bridge asks back through trustedPageShown, mayStartTrade, refuse
 * and startTrade.
 */
#include "WebViewPage.h"

#include "DeploymentConfig.h"
#include "ServerApi.h"
#include "TrustedTls.h"
#include "WebBridge.h"
#include "WebEngineLoader.h"
#include "WebLog.h"
#include "WebViewBackend.h"
#include "WebViewButton.h"
#include "ZVManager.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHideEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
// Takes a configured host, which may carry a port, as an https origin: "host:8443" gives port
// 8443, and an empty text gives a URL with no host.
QUrl originOf(const QString &host)
{
    return QUrl(QStringLiteral("https://") + host);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

WebViewPage::WebViewPage(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_bridge(new WebBridge(this))
    , m_viewArea(new QWidget(this))
    , m_viewLayout(new QVBoxLayout(m_viewArea))
    , m_cover(new QWidget(this))
    , m_progress(new QProgressBar(m_cover))
{
    // The bar's 32 pixels and the view area's 425 fill the fixed height of 457; the width of 798
    // and the side margins of 1 fill the 800.
    setFixedSize(800, 457);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("webNavigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#webNavigationBar{border-image:url(:/tools/webbeijingtiao)}"));
    bar->setFixedSize(798, 32);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 0, 0);
    barLayout->setSpacing(6);
    const struct
    {
        const char16_t *text;
        const char16_t *picture;
    } buttons[] = {{u"首页", u":/tools/webfanhui"},
                   {u"后退", u":/tools/webhoutui"},
                   {u"前进", u":/tools/webqianjin"},
                   {u"刷新", u":/tools/webshuaxin"}};
    // The loop runs over the four slots of m_buttons and reads the table by the same index, so the
    // table must keep exactly four rows, in the order the connections below use: 0 home, 1 back, 2
    // forward, 3 reload.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i] = new WebViewButton(bar);
        m_buttons[i]->setText(QString::fromUtf16(buttons[i].text));
        m_buttons[i]->setPicture(QString::fromUtf16(buttons[i].picture));
        barLayout->addWidget(m_buttons[i]);
    }
    barLayout->addStretch(1);
    connect(m_buttons[0], &WebViewButton::clicked, this, &WebViewPage::backtoToolsPage);
    // The buttons exist before the plugin is loaded, so each browser action checks for a backend
    // first.
    connect(m_buttons[1], &WebViewButton::clicked, this, [this] {
        if (m_backend)
            m_backend->back();
    });
    connect(m_buttons[2], &WebViewButton::clicked, this, [this] {
        if (m_backend)
            m_backend->forward();
    });
    connect(m_buttons[3], &WebViewButton::clicked, this, [this] {
        if (m_backend)
            m_backend->reload();
    });

    m_viewArea->setFixedSize(798, 425);
    m_viewLayout->setContentsMargins(0, 0, 0, 0);
    // The cover has the view area's size and stands in its place while a page loads; the two-pixel
    // progress bar lies along its bottom edge.
    m_cover->setFixedSize(798, 425);
    m_progress->setGeometry(0, 422, 798, 2);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar::chunk {background-color: #00a2e0;}"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_viewArea);
    layout->addWidget(m_cover);
    layout->addStretch(1);
    m_cover->hide();
}

WebViewPage::~WebViewPage()
{
    // The engine goes before the bridge it publishes.
    if (m_backend)
        delete m_backend->widget();
}

// Duplicates are dropped, and a key whose text is empty yields no host and is left out, so an
// unset key adds no origin.
QList<QUrl> WebViewPage::serverOrigins()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    QList<QUrl> origins;
    for (QLatin1StringView key :
         {ConfigKey::ApiHost, ConfigKey::OpenApiHost, ConfigKey::CookieHost}) {
        const QUrl origin = originOf(config.text(key));
        if (origin.isValid() && !origin.host().isEmpty() && !origins.contains(origin))
            origins << origin;
    }
    return origins;
}

bool WebViewPage::isServerOrigin(const QUrl &url)
{
    const QList<QUrl> origins = serverOrigins();
    return std::any_of(origins.cbegin(), origins.cend(),
                       [&](const QUrl &origin) { return sameOrigin(origin, url); });
}

// Takes in more keys than serverOrigins: the image and log hosts may lead to the program's CAs,
// though their pages never reach the bridge.
QStringList WebViewPage::serverHosts()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    QStringList hosts;
    for (QLatin1StringView key : {ConfigKey::ApiHost, ConfigKey::OpenApiHost, ConfigKey::ImageHost,
                                  ConfigKey::AppLogHost, ConfigKey::CookieHost}) {
        const QString host = originOf(config.text(key)).host();
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
    }
    return hosts;
}

bool WebViewPage::acceptsCertificate(const QList<QSslCertificate> &chain, const QString &host)
{
    // The program's extra CAs are there for its own server; any other site
    // is judged by the browser's trust store alone.
    if (!serverHosts().contains(host, Qt::CaseInsensitive)) {
        qCWarning(lcWeb) << "certificate refused for" << host;
        return false;
    }
    return TrustedTls::verifies(chain, host);
}

// Judged on the engine's current address, so the blank page or any other site gives false, as does
// the time before the backend exists.
bool WebViewPage::trustedPageShown() const
{
    return m_backend && isServerOrigin(m_backend->url());
}

// On failure m_backend stays null and the next showing tries again; the loader also searches anew
// while no plugin has loaded.
bool WebViewPage::ensureBackend()
{
    if (m_backend)
        return true;
    QString error;
    WebViewBackendFactory *factory = WebEngineLoader::factory(&error);
    if (!factory)
        return false;
    WebViewBackend::Setup setup;
    setup.bridge = m_bridge;
    setup.bridgeName = BridgeName;
    // The list is read once here; a later change of the deployment settings does not reach this
    // backend's gate, though trustedPageShown reads the settings afresh.
    setup.trustedOrigins = serverOrigins();
    setup.loadProgress = [this](int percent) { loadingProgress(percent); };
    setup.loadFinished = [this](bool ok) { loadfinish(ok); };
    setup.acceptCertificate = [](const QList<QSslCertificate> &chain, const QString &host) {
        return acceptsCertificate(chain, host);
    };
    // The view becomes a child of the view area; the destructor relies on deleting that widget to
    // delete the backend.
    m_backend = factory->create(setup, m_viewArea);
    if (!m_backend)
        return false;
    m_viewLayout->addWidget(m_backend->widget());
    return true;
}

void WebViewPage::NavigatedToPage()
{
    if (!ensureBackend()) {
        emit notify(QStringLiteral("网页组件不可用"));
        emit signalNavigateToPage(ToolsPage);
        return;
    }
    // Kept hidden until loadfinish shows it again, so the blank page or the previous document is
    // not seen in the meantime.
    m_viewArea->hide();
    // The web engine keeps cookies of its own: the merchant's session goes
    // along to the server's pages.
    const QNetworkCookie session = m_server->sessionCookie();
    // The cookie is set before any load so the service page's first request already carries the
    // session; a cookie without a value is not passed on.
    if (!session.value().isEmpty()) {
        m_backend->setCookie(session,
                             originOf(DeploymentConfig::instance().text(ConfigKey::CookieHost)));
    }
    // Taken only when a page was left earlier: endSession clears m_lastUrl, so after a logout the
    // configured address is loaded. This path shows no cover, and loadfinish brings the view back.
    if (ZVManager::webReloadWanted && !m_lastUrl.isEmpty()) {
        // Back where the merchant was when the page was left.
        m_backend->load(m_lastUrl);
        return;
    }
    const QUrl url(ZVManager::webPageUrl);
    // Any scheme but http or https is refused, and the program returns to the tools page.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        qCWarning(lcWeb) << "not a web address:" << ZVManager::webPageUrl;
        emit notify(QStringLiteral("无法打开该服务"));
        emit signalNavigateToPage(ToolsPage);
        return;
    }
    m_backend->load(url);
    m_progress->setValue(0);
    m_cover->show();
}

void WebViewPage::hideEvent(QHideEvent *event)
{
    PageWidget::hideEvent(event);
    // Leaving the page (not a minimised window): no document keeps running
    // behind it, and none is left holding the bridge.
    if (event->spontaneous() || !m_backend)
        return;
    // Nothing is remembered when the engine shows nothing or already the blank page, so a second
    // hide keeps the address saved by the first.
    const QUrl shown = m_backend->url();
    if (shown.isEmpty() || shown == blankPage())
        return;
    m_lastUrl = shown;
    m_backend->load(blankPage());
}

QUrl WebViewPage::blankPage()
{
    return QUrl(QStringLiteral("about:blank"));
}

void WebViewPage::loadingProgress(int percent)
{
    m_progress->setValue(percent);
}

void WebViewPage::loadfinish(bool ok)
{
    // Only the blank page's own load ends the session's history: a late
    // finish of the page it replaced would clear too early and leave that
    // page one step back.
    if (m_endingSession && m_backend->url() == blankPage()) {
        m_endingSession = false;
        m_backend->clearHistory();
    }
    qCDebug(lcWeb) << "page loaded" << ok;
    // Every finish, failed or not, lifts the cover and shows the view again.
    m_cover->hide();
    m_viewArea->show();
}

// Clearing the history keeps the back button from leading to a page of the earlier visit.
void WebViewPage::backtoToolsPage()
{
    if (m_backend)
        m_backend->clearHistory();
    emit signalNavigateToPage(ToolsPage);
}

// Logs the refused call and shows its text to the merchant through notify.
void WebViewPage::refuse(const QString &text)
{
    qCWarning(lcWeb) << "script call refused:" << text;
    emit notify(text);
}

bool WebViewPage::mayStartTrade() const
{
    // The window hides a page when it moves to another.
    return !isHidden() && ZVManager::loggedIn && !ZVManager::tradeBusy;
}

// Before the first showing no engine exists that could hold cookies or history, so there is
// nothing to end.
void WebViewPage::endSession()
{
    if (!m_backend)
        return;
    // Cleared so that the next showing cannot reload the logged-out merchant's page.
    m_lastUrl.clear();
    m_backend->clearCookies();
    // The history goes once the blank page has replaced the last one.
    m_endingSession = true;
    m_backend->load(blankPage());
}

// The bridge has already stored the trade's fields in ZVManager; this only moves the window to the
// swipe page.
void WebViewPage::startTrade()
{
    emit signalNavigateToPage(SwipePage);
}
