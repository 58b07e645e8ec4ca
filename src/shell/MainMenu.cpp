/*
 * Builds a drop-down whose four icon entries do no work themselves: each triggered action re-emits
 * one of the menu's own signals, so whoever connects to the menu decides what checking for
 * updates, about, logout and quit do. menuStyle returns a fixed style sheet that the constructor
 * applies.
 */
#include "MainMenu.h"

#include "ResourceIcon.h"

MainMenu::MainMenu(QWidget *parent)
    : QMenu(parent)
{
    setStyleSheet(menuStyle());
    addAction(ResourceIcon::fromName(QStringLiteral(":/mainMenu/update")),
              QStringLiteral("检查更新"), this, &MainMenu::checkUpdateNow);
    addAction(ResourceIcon::fromName(QStringLiteral(":/mainMenu/about")), QStringLiteral("关于"),
              this, &MainMenu::showAboutUs);
    addAction(ResourceIcon::fromName(QStringLiteral(":/mainMenu/logout")),
              QStringLiteral("退出登录"), this, &MainMenu::logout);
    // The separator sets the closing entry apart from the three entries above it.
    addSeparator();
    addAction(ResourceIcon::fromName(QStringLiteral(":/mainMenu/quit")), QStringLiteral("关闭"),
              this, &MainMenu::quit);
}

QString MainMenu::menuStyle()
{
    return QStringLiteral("QMenu{background-color:#F8F9FB;border:1px solid #003145;font-size:12px;}"
                          "QMenu::item{padding:4px 25px 4px 20px;}"
                          "QMenu::item:selected{background-color:rgb(226,240,245);color:black;}");
}
