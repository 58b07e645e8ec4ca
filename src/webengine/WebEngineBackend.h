#pragma once

#include "WebViewBackend.h"

#include <QWidget>

class GatedWebPage;
class QWebEngineProfile;
class QWebEngineView;

// The web page's browser on QtWebEngine: a view on a private, memory-only
// profile (nothing of the merchant's session reaches the disk), whose bridge
// is offered only to main-frame pages of the trusted origins.
class WebEngineBackend : public QWidget, public WebViewBackend
{
    Q_OBJECT

public:
    WebEngineBackend(const Setup &setup, QWidget *parent);
    ~WebEngineBackend() override;

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void reload() override;
    void back() override;
    void forward() override;
    void clearHistory() override;
    QUrl url() const override;
    bool canGoBack() const override;
    void setCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void clearCookies() override;

private:
    QWebEngineProfile *m_profile;
    GatedWebPage *m_page;
    QWebEngineView *m_view;
};
