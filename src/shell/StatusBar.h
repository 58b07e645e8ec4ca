#pragma once

#include <QWidget>

class QClickLabel;
class QLabel;

// The bottom bar: the reader's connection state with a reconnect link, the
// update-check note, the version, the service line and the QQ support link.
class StatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {800, 32}; }

    QString stateText() const;
    // Which reader "MIRA已连接" means, shown when the pointer rests on it.
    QString stateToolTip() const;
    bool isReconnectShown() const;
    bool isUpdatingShown() const;
    bool showsLinkIcon() const { return m_linked; }

signals:
    void connectagain();

public slots:
    void showUpdatingMessage();
    void hideUpdatingMessage();
    void showConnectedMessage();
    void showConnecttingMessage();
    void showDisConnectedMessage();
    void openQQ();

private:
    void setState(const QString &text, const char *colour);
    void setLinkIcon(bool linked);

    QLabel *m_icon;
    QLabel *m_state;
    QClickLabel *m_reconnect;
    QLabel *m_updating;
    bool m_linked = false;
};
