#pragma once

#include <QMenu>

// The settings drop-down menu of the title bar.
class SettingMenu : public QMenu
{
    Q_OBJECT

public:
    explicit SettingMenu(QWidget *parent = nullptr);

signals:
    void showConfigSignBoard();
};
