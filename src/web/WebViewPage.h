#pragma once

#include "PageWidget.h"

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <array>

class QProgressBar;
class QVBoxLayout;
class ServerApi;
class WebBridge;
class WebViewBackend;
class WebViewButton;

// Page 14: a service page of the payment server inside the program, with a
// small navigation bar and a loading cover. The page runs with the merchant's
// server session and may start a credit-card repayment or a phone recharge
// through the object "toolsWidget". The browser comes from the web engine
// plugin, loaded the first time this page is shown.
class WebViewPage : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int ToolsPage = 4;
    static constexpr int SwipePage = 5;
    static constexpr int Repayment = 4;
    static constexpr int Recharge = 5;
    static inline const QString BridgeName = QStringLiteral("toolsWidget");

    explicit WebViewPage(QWidget *parent = nullptr);
    ~WebViewPage() override;

    // The payment server's own origins ("https://host[:port]"), the only ones
    // whose pages reach the bridge.
    static QList<QUrl> serverOrigins();
    static bool isServerOrigin(const QUrl &url);
    // The host names of the configured server hosts, the only ones whose
    // certificate may lead to the program's own extra CAs.
    static QStringList serverHosts();
    // The browser's fallback for a certificate its trust store refused.
    static bool acceptsCertificate(const QList<QSslCertificate> &chain, const QString &host);

    // Null until the page was first shown (or when the plugin is missing).
    WebViewBackend *backend() const { return m_backend; }
    WebBridge *bridge() const { return m_bridge; }
    WebViewButton *navigationButton(int index) const { return m_buttons[size_t(index)]; }
    QWidget *cover() const { return m_cover; }
    QWidget *viewArea() const { return m_viewArea; }
    QProgressBar *progressBar() const { return m_progress; }

    // What the page shows once it was left.
    static QUrl blankPage();
    // The address shown when the page was last left.
    QUrl lastUrl() const { return m_lastUrl; }

    // True while the page shown is one of the server's.
    bool trustedPageShown() const;
    // The bridge's answers to a page.
    void refuse(const QString &text);
    void startTrade();
    // Whether a script may start a trade now: only from this page while it
    // is shown, with a merchant logged in and no other trade under way.
    bool mayStartTrade() const;
    // The merchant logged out: the page stops, its history and its cookies
    // go, so nothing of the session is left to a later script.
    void endSession();

public slots:
    void NavigatedToPage() override;
    void loadfinish(bool ok);
    void loadingProgress(int percent);
    void backtoToolsPage();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    bool ensureBackend();

    ServerApi *m_server;
    WebBridge *m_bridge;
    std::array<WebViewButton *, 4> m_buttons{};
    QWidget *m_viewArea;
    QVBoxLayout *m_viewLayout;
    QWidget *m_cover;
    QProgressBar *m_progress;
    WebViewBackend *m_backend = nullptr;
    QUrl m_lastUrl;
    bool m_endingSession = false; // the blank page of a logout is loading
};
