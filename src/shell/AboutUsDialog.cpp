/*
 * Builds the about dialog's contents: a logo, text lines taken from the deployment settings and
 * the session's version fields, two rich-text link lines, and a button that flips the session-wide
 * debug flag. Link clicks are routed by their href. Any link on the home-page line opens the
 * configured web address. The thanks line opens one of two fixed web pages through the shell. The
 * debug button's caption is worked out again from ZVManager::debugMode after every toggle, so it
 * always names the action the next click will take.
 */
#include "AboutUsDialog.h"
#include "ResourcePixmap.h"

#include "DeploymentConfig.h"
#include "ZVManager.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Gives every text line the same colour. Rich text makes an <a href> show as a link and report its
// href through linkActivated, instead of showing the markup.
QLabel *linkLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("color:#545759;"));
    return label;
}
} // namespace

AboutUsDialog::AboutUsDialog(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_debugButton(new QPushButton(contentWidget()))
{
    setTitle(QStringLiteral("关于"));
    setFixedSize(400, 300);
    const DeploymentConfig &config = DeploymentConfig::instance();

    auto *logo = new QLabel(contentWidget());
    logo->setPixmap(ResourcePixmap::load(QStringLiteral(":/main_frame/brandlogo")));
    logo->setAlignment(Qt::AlignCenter);

    auto *service = linkLabel(QStringLiteral("客服电话:") + config.text(ConfigKey::ServiceNumber),
                              contentWidget());
    auto *version = linkLabel(QStringLiteral("版本号: &nbsp;MIRA ") + ZVManager::appVersion + u' ' +
                                  ZVManager::buildTag,
                              contentWidget());
    // The configured address is HTML-escaped because it goes inside rich text. Without this, an
    // address holding '<' or '&' would be read as markup and shown wrongly.
    const QString home = config.text(ConfigKey::WebHome).toHtmlEscaped();
    auto *web =
        linkLabel(QStringLiteral("官网地址:<a href=\"home\">%1</a>").arg(home), contentWidget());
    auto *thanks = linkLabel(QStringLiteral("感谢: &nbsp;<a href=\"qt\">qt-project开源社区</a> "
                                            "<a href=\"licence\">许可</a>"),
                             contentWidget());
    auto *footer = linkLabel(QStringLiteral("© 卓维科技 版权所有"), contentWidget());
    footer->setAlignment(Qt::AlignCenter);

    // The href "home" is not looked at: the link's text is dropped by the connection, so any link
    // on this line opens the configured home page.
    connect(web, &QLabel::linkActivated, this, &AboutUsDialog::gotozorviaWeb);
    // Only the href "qt" opens the project site. Every other href on this line, which here is only
    // "licence", opens the licensing page.
    connect(thanks, &QLabel::linkActivated, this, [this](const QString &link) {
        if (link == QLatin1String("qt"))
            gotoqtWeb();
        else
            gotoqtLicens();
    });
    connect(m_debugButton, &QPushButton::clicked, this, &AboutUsDialog::debugModeReset);
    // Sets the first caption from the flag's current value, since debug mode may already be on
    // when the dialog opens.
    updateDebugButton();

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(30, 12, 30, 12);
    layout->addWidget(logo);
    layout->addWidget(service);
    layout->addWidget(version);
    layout->addWidget(web);
    layout->addWidget(thanks);
    layout->addWidget(m_debugButton, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addWidget(footer);
}

QString AboutUsDialog::debugButtonText() const
{
    return m_debugButton->text();
}

void AboutUsDialog::closeDialog()
{
    MiraStyleDialog::closeDialog();
}

void AboutUsDialog::gotozorviaWeb()
{
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebHome));
}

void AboutUsDialog::gotoqtWeb()
{
    ZVManager::openWithShell(QStringLiteral("https://www.qt.io"));
}

void AboutUsDialog::gotoqtLicens()
{
    ZVManager::openWithShell(QStringLiteral("https://www.qt.io/licensing"));
}

// The flag lives in the session store, so the change outlives this dialog and holds for the rest
// of the program run. The caption is refreshed right after so it stays in step with the flag.
void AboutUsDialog::debugModeReset()
{
    ZVManager::debugMode = !ZVManager::debugMode;
    updateDebugButton();
}

void AboutUsDialog::updateDebugButton()
{
    m_debugButton->setText(ZVManager::debugMode ? QStringLiteral("关闭调试模式")
                                                : QStringLiteral("打开调试模式"));
}
