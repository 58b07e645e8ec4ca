/*
 * A tray icon whose context menu only emits checkUpdateNow or quit. The menu has no Qt parent, so
 * the destructor deletes it.
 */
#include "SystemTray.h"

#include "MainMenu.h"
#include "ResourceIcon.h"

#include <QMenu>

SystemTray::SystemTray(QObject *parent)
    : QSystemTrayIcon(ResourceIcon::fromName(QStringLiteral(":/img/zv")), parent)
    , m_menu(new QMenu)
{
    setToolTip(QStringLiteral("MIRA"));
    m_menu->setStyleSheet(MainMenu::menuStyle());
    m_menu->addAction(QStringLiteral("检查更新"), this, &SystemTray::checkUpdateNow);
    m_menu->addAction(QStringLiteral("退出"), this, &SystemTray::quit);
    setContextMenu(m_menu);
}

SystemTray::~SystemTray()
{
    delete m_menu;
}
