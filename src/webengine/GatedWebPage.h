#pragma once

#include <QList>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;

// A page whose web channel offers the bridge only while its main frame is of
// one of the trusted origins: the bridge is published or withdrawn before each
// main-frame navigation goes ahead, and checked again once the address has
// changed. (Taking the channel itself off a page that has one makes this
// engine crash at a later navigation.)
class GatedWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    GatedWebPage(QWebEngineProfile *profile, QObject *bridge, const QString &bridgeName,
                 QList<QUrl> trustedOrigins, QObject *parent);

    bool isTrusted(const QUrl &url) const;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void gate(const QUrl &url);

    QWebChannel *m_channel;
    QObject *m_bridge;
    QString m_bridgeName;
    QList<QUrl> m_trustedOrigins;
};
