/*
 * Builds the bottom bar and switches its reader-state label among checking, connected and
 * disconnected. The connected and disconnected setters write ZVManager::miraConnected. The
 * disconnected setter first reads that flag to decide on the reconnect link, so the order of
 * checks matters. The update note has its own show and hide pair. The reconnect link and the
 * support icon only emit or open something; neither changes the bar's state.
 */
#include "StatusBar.h"
#include "ResourcePixmap.h"

#include "DeploymentConfig.h"
#include "QClickLabel.h"
#include "ShellLog.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QLabel>

StatusBar::StatusBar(QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_state(new QLabel(this))
    , m_reconnect(new QClickLabel(this))
    , m_updating(new QLabel(QStringLiteral("正在检查可用新版本..."), this))
{
    setFixedHeight(32);
    m_reconnect->setText(QStringLiteral("重新连接"));
    m_reconnect->setToolTip(QStringLiteral("重新连接MIRA"));
    m_reconnect->setStyleSheet(QStringLiteral("QLabel{color:#12A7E3;text-decoration:underline;}"
                                              "QLabel:hover{color:rgb(64,180,232);}"));
    m_updating->setStyleSheet(QStringLiteral("color:#869AA1;"));
    m_updating->hide();

    auto *version = new QLabel(QStringLiteral("版本号：") + ZVManager::appVersion, this);
    auto *service = new QLabel(QStringLiteral("客服电话:") +
                                   DeploymentConfig::instance().text(ConfigKey::ServiceNumber),
                               this);
    for (QLabel *label : {version, service})
        label->setStyleSheet(QStringLiteral("color:#869AA1;"));
    auto *qq = new QClickLabel(this);
    qq->setPixmap(ResourcePixmap::load(QStringLiteral(":/main_frame/qq")));
    qq->setToolTip(QStringLiteral("客服QQ在线咨询"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(m_icon);
    layout->addWidget(m_state);
    layout->addWidget(m_reconnect);
    layout->addSpacing(16);
    layout->addWidget(m_updating);
    layout->addStretch();
    layout->addWidget(version);
    layout->addSpacing(12);
    layout->addWidget(service);
    layout->addWidget(qq);

    connect(m_reconnect, &QClickLabel::LabelClicked, this, &StatusBar::connectagain);
    connect(qq, &QClickLabel::LabelClicked, this, &StatusBar::openQQ);

    // Starts with the disconnected look but without the link, and without touching miraConnected,
    // because showDisConnectedMessage is not called here.
    setState(QStringLiteral("MIRA未连接"), "#F47321");
    setLinkIcon(false);
    m_reconnect->hide();
}

QString StatusBar::stateText() const
{
    return m_state->text();
}

QString StatusBar::stateToolTip() const
{
    return m_state->toolTip();
}

bool StatusBar::isReconnectShown() const
{
    // isVisibleTo(this) tells whether the label would show within the bar, so it can be true while
    // the bar itself is hidden.
    return m_reconnect->isVisibleTo(this);
}

bool StatusBar::isUpdatingShown() const
{
    return m_updating->isVisibleTo(this);
}

void StatusBar::showUpdatingMessage()
{
    m_updating->show();
}

void StatusBar::hideUpdatingMessage()
{
    m_updating->hide();
}

void StatusBar::showConnectedMessage()
{
    setState(QStringLiteral("MIRA已连接"), "#869AA1");
    // Both readers read as "MIRA": the merchant (and support) can tell which
    // one the program uses.
    m_state->setToolTip(ZVManager::serialReader ? QStringLiteral("串口读卡器")
                                                : QStringLiteral("PC/SC读卡器"));
    setLinkIcon(true);
    m_reconnect->hide();
    ZVManager::miraConnected = true;
    qCDebug(lcShell, "showConnectedMessage():miraConnected=true");
}

void StatusBar::showConnecttingMessage()
{
    m_state->setToolTip(QString());
    setState(QStringLiteral("正在检测MIRA..."), "#869AA1");
    m_reconnect->hide();
}

void StatusBar::showDisConnectedMessage()
{
    // The link appears only once the reader is found missing a second time in
    // a row, so a single unplug does not invite reconnecting at once.
    m_reconnect->setVisible(!ZVManager::miraConnected);
    m_state->setToolTip(QString());
    setState(QStringLiteral("MIRA未连接"), "#F47321");
    setLinkIcon(false);
    // The flag is cleared only after the link decision above. The first miss after a connected
    // state keeps the link hidden and sets false; a second miss in a row then shows it.
    ZVManager::miraConnected = false;
    qCDebug(lcShell, "showDisConnectedMessage():miraConnected=false");
}

void StatusBar::openQQ()
{
    // The address comes from the deployment configuration; opening it is left to
    // ZVManager::openWithShell.
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebQq));
}

void StatusBar::setState(const QString &text, const char *colour)
{
    m_state->setText(text);
    // colour is a CSS colour string such as "#F47321". The new style sheet replaces whatever style
    // the label had before.
    m_state->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(colour)));
}

void StatusBar::setLinkIcon(bool linked)
{
    // Kept so showsLinkIcon() can report the state without looking at the pixmap.
    m_linked = linked;
    m_icon->setPixmap(ResourcePixmap::load(linked ? QStringLiteral(":/main_frame/link")
                                                  : QStringLiteral(":/main_frame/nolink")));
}
