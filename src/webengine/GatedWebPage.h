#pragma once

#include <QList>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;

// A page whose web channel offers the bridge only to a document of one of the
// trusted origins that is shown and whole: the bridge is withdrawn as soon as
// any main-frame load starts, and published again only once a load has
// finished with a trusted document committed. A document that is being
// replaced (still running while the next one loads) never finds it, and a
// navigation that commits nothing (an empty answer, a download) leaves the
// gate as the document still shown had it. (Taking the channel itself off a
// page that has one makes this engine crash at a later navigation.)
class GatedWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    GatedWebPage(QWebEngineProfile *profile, QObject *bridge, const QString &bridgeName,
                 QList<QUrl> trustedOrigins, QObject *parent);

    bool isTrusted(const QUrl &url) const;
    bool isPublished() const;

private:
    void withdraw();
    void publishIfTrusted();

    QWebChannel *m_channel;
    QObject *m_bridge;
    QString m_bridgeName;
    QList<QUrl> m_trustedOrigins;
};
