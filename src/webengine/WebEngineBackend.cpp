/*
 * Puts the web page's browser on QtWebEngine. The constructor builds a profile, a gated page on it
 * and a view showing that page, then connects the page's progress, finish and certificate-error
 * signals to the setup's callbacks. Navigation goes straight to the view and its history, and
 * cookies go to the profile's cookie store.
 */
#include "WebEngineBackend.h"

#include "GatedWebPage.h"

#include <QNetworkCookie>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>

// A profile created without a storage name is off the record, which is how the session stays in
// memory.
WebEngineBackend::WebEngineBackend(const Setup &setup, QWidget *parent)
    : QWidget(parent)
    , m_profile(new QWebEngineProfile(this))
    , m_page(
          new GatedWebPage(m_profile, setup.bridge, setup.bridgeName, setup.trustedOrigins, this))
    , m_view(new QWebEngineView(this))
{
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // An empty callback is not connected, so a setup may leave either out.
    if (setup.loadProgress)
        connect(m_page, &QWebEnginePage::loadProgress, this, setup.loadProgress);
    if (setup.loadFinished)
        connect(m_page, &QWebEnginePage::loadFinished, this, setup.loadFinished);
    // The engine knows only the system's certificate authorities; the program
    // may trust more (a private CA of the server): those chains are checked by
    // the program and accepted only when they lead to one of them.
    auto accept = setup.acceptCertificate;
    connect(m_page, &QWebEnginePage::certificateError, this,
            [accept](const QWebEngineCertificateError &error) {
                QWebEngineCertificateError e = error;
                // Errors the engine marks as not overridable are always rejected, as is every
                // error when the setup gave no decision callback.
                if (accept && e.isOverridable() && accept(e.certificateChain(), e.url().host()))
                    e.acceptCertificate();
                else
                    e.rejectCertificate();
            });
}

// The profile, as a child, is deleted only by the QObject destructor after this body, so it
// outlives the view and page deleted here.
WebEngineBackend::~WebEngineBackend()
{
    // A profile must outlive its pages.
    delete m_view;
    delete m_page;
}

void WebEngineBackend::load(const QUrl &url)
{
    m_view->load(url);
}

void WebEngineBackend::reload()
{
    m_view->reload();
}

void WebEngineBackend::back()
{
    m_view->back();
}

void WebEngineBackend::forward()
{
    m_view->forward();
}

void WebEngineBackend::clearHistory()
{
    m_view->history()->clear();
}

QUrl WebEngineBackend::url() const
{
    return m_view->url();
}

bool WebEngineBackend::canGoBack() const
{
    return m_view->history()->canGoBack();
}

void WebEngineBackend::setCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    m_profile->cookieStore()->setCookie(cookie, origin);
}

void WebEngineBackend::clearCookies()
{
    m_profile->cookieStore()->deleteAllCookies();
}
