#pragma once

#include <QMenu>

// The main drop-down menu of the title bar.
class MainMenu : public QMenu
{
    Q_OBJECT

public:
    explicit MainMenu(QWidget *parent = nullptr);

    // The look shared by every menu of the program (the tray's included).
    static QString menuStyle();

signals:
    void showAboutUs();
    void checkUpdateNow();
    void logout();
    void quit();
};
