#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QNetworkCookie;
class QObject;
class QWidget;

// The browser behind the web page, as the program sees it. The program itself
// does not link a web engine (linking one costs every start-up): the engine
// lives in a plugin that is loaded the first time the web page is shown, and is
// reached only through this interface.
class WebViewBackend
{
public:
    struct Setup
    {
        // Published under bridgeName to pages whose main frame is of one of
        // trustedOrigins ("https://host:port"); no other page sees it.
        QObject *bridge = nullptr;
        QString bridgeName;
        QList<QUrl> trustedOrigins;
        std::function<void(int percent)> loadProgress;
        std::function<void(bool ok)> loadFinished;
        // Decides on a certificate the engine's own trust store refused: true
        // lets the page load.
        std::function<bool(const QList<QSslCertificate> &chain, const QString &host)>
            acceptCertificate;
    };

    virtual ~WebViewBackend() = default;

    // The view; deleting it deletes the backend.
    virtual QWidget *widget() = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void reload() = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void clearHistory() = 0;
    virtual QUrl url() const = 0;
    virtual bool canGoBack() const = 0;
    // Puts a cookie into the engine's own cookie store for origin.
    virtual void setCookie(const QNetworkCookie &cookie, const QUrl &origin) = 0;
    // Forgets every cookie the pages were given (the merchant logged out).
    virtual void clearCookies() = 0;
};

// The plugin's root object: makes the backend of one view.
class WebViewBackendFactory
{
public:
    virtual ~WebViewBackendFactory() = default;
    virtual WebViewBackend *create(const WebViewBackend::Setup &setup, QWidget *parent) = 0;
};

#define WebViewBackendFactory_iid "com.zerevuz.MIRA2.WebViewBackendFactory/1"
Q_DECLARE_INTERFACE(WebViewBackendFactory, WebViewBackendFactory_iid)
