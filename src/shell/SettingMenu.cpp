#include "SettingMenu.h"

#include "MainMenu.h"

SettingMenu::SettingMenu(QWidget *parent)
    : QMenu(parent)
{
    setStyleSheet(MainMenu::menuStyle());
    addAction(QIcon(QStringLiteral(":/mainMenu/configsignboard")), QStringLiteral("设置签名版"),
              this, &SettingMenu::showConfigSignBoard);
}
