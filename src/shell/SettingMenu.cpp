/*
 * A settings menu styled like the main menu, whose single entry only emits showConfigSignBoard.
 */
#include "SettingMenu.h"

#include "MainMenu.h"
#include "ResourceIcon.h"

SettingMenu::SettingMenu(QWidget *parent)
    : QMenu(parent)
{
    setStyleSheet(MainMenu::menuStyle());
    addAction(ResourceIcon::fromName(QStringLiteral(":/mainMenu/configsignboard")),
              QStringLiteral("设置签名版"), this, &SettingMenu::showConfigSignBoard);
}
