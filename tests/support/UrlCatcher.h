#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the web addresses handed to the desktop instead of opening them,
// while it lives.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    QList<QUrl> opened;

signals:
    void caught(const QUrl &url);

public slots:
    void openUrl(const QUrl &url);
};
