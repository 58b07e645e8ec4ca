#pragma once

#include <QSystemTrayIcon>

class QMenu;

// The tray icon with its small menu. Where the desktop has no tray the program
// still runs; the icon is simply not shown and balloons are not seen.
class SystemTray : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

signals:
    void checkUpdateNow();
    void quit();

private:
    QMenu *m_menu;
};
