/*
 * Runs the tools page: a grid of function buttons and a strip of rotating banners, both built from
 * the server's nine-square reply. updateButtons parses that reply, and fillButtons and fillBanners
 * rebuild the widgets and clear ZVManager::nineSquareDirty. Each widget's picture is requested
 * under a name such as Button_3 or Img_0, which downloadPicCompleted maps back to it. A timer
 * starts a fade on the banners; when the fade ends, updateImgs rotates every banner's link and
 * picture one place left and counts the rotation in m_bannerShift.
 */
#include "ToolsWidget.h"

#include "AccountLog.h"
#include "JsonCodec.h"
#include "ServerApi.h"
#include "ZVManager.h"
#include "bannerImgWidget.h"
#include "toolButtonWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// A missing key gives an empty string, which matches none of the codes compared below.
QString field(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1StringView(key)).toString();
}
} // namespace

ToolsWidget::ToolsWidget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_buttonArea(new QWidget(this))
    , m_grid(new QGridLayout(m_buttonArea))
    , m_bannerArea(new QWidget(this))
    , m_strip(new QHBoxLayout(m_bannerArea))
    , m_fade(new QVariantAnimation(this))
    , m_bannerTimer(new QTimer(this))
{
    setFixedSize(800, 457);
    auto *soon = new QLabel(QStringLiteral("<p style='font-size:10pt;color:#969696'>") +
                                QStringLiteral("更多功能敬请期待！") + QStringLiteral("</p>"),
                            this);
    soon->setTextFormat(Qt::RichText);
    m_buttonArea->setFixedSize(760, 307);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    m_bannerArea->setFixedSize(760, 150);
    m_strip->setContentsMargins(0, 0, 0, 0);
    m_strip->setSpacing(0);
    // The end value is fixed at 0; transScene sets the start each time. Every step applies the
    // same opacity to all banners.
    m_fade->setDuration(FadeMs);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        for (bannerImgWidget *banner : std::as_const(m_banners))
            banner->setOpacity(value.toReal());
    });
    // The end of the fade triggers the rotation, which also restores full opacity.
    connect(m_fade, &QVariantAnimation::finished, this, &ToolsWidget::updateImgs);
    m_bannerTimer->setInterval(RotationMs);
    connect(m_bannerTimer, &QTimer::timeout, this, &ToolsWidget::transScene);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 2, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(soon);
    layout->addWidget(m_buttonArea);
    layout->addWidget(m_bannerArea);
    layout->addStretch(1);

    connect(this, &ToolsWidget::signaldeleteToolWidget, this, &ToolsWidget::deleteToolWidget);
    connect(m_server, &ServerApi::NineSquareFinished, this, &ToolsWidget::updateButtons);
    connect(m_server, &ServerApi::DownloadPictureNewCompleted, this,
            &ToolsWidget::downloadPicCompleted);
}

void ToolsWidget::setRotationInterval(int ms)
{
    m_bannerTimer->setInterval(ms);
}

QString ToolsWidget::pictureFile(const QString &name)
{
    return ServerApi::pictureFolder(QStringLiteral("icon")) + u'/' + name + QStringLiteral(".png");
}

void ToolsWidget::NavigatedToPage()
{
    // A request goes out only while the session marks the list dirty; RefreshNineSquareButtons
    // asks unconditionally.
    if (ZVManager::nineSquareDirty)
        m_server->NineSquareRequest();
}

void ToolsWidget::RefreshNineSquareButtons()
{
    m_server->NineSquareRequest();
}

void ToolsWidget::updateButtons(bool ok, const QString &text)
{
    qCDebug(lcAccount) << "获取图片" << ok;
    // A failed request, a respcd other than "0000", or an empty main or header list leaves the
    // existing buttons or banners as they are.
    if (!ok)
        return;
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    if (field(reply, "respcd") != QLatin1String("0000"))
        return;
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    const QVariantList main = data.value(QStringLiteral("main")).toList();
    if (!main.isEmpty())
        fillButtons(main);
    const QVariantList header = data.value(QStringLiteral("header")).toList();
    if (!header.isEmpty())
        fillBanners(header);
}

// Resets the stretches fillButtons may have set, so a new, longer list is not laid out with old
// spare space.
void ToolsWidget::clearButtons()
{
    for (toolButtonWidget *button : std::as_const(m_buttons)) {
        m_grid->removeWidget(button);
        button->deleteLater();
    }
    m_buttons.clear();
    for (int c = 0; c < Columns; ++c)
        m_grid->setColumnStretch(c, 0);
    m_grid->setRowStretch(1, 0);
}

void ToolsWidget::fillButtons(const QVariantList &entries)
{
    ZVManager::nineSquareDirty = false;
    // A list that comes again without a logout in between (a dirty entry)
    // replaces the buttons instead of piling up on them.
    clearButtons();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        auto *button = new toolButtonWidget(m_buttonArea);
        button->setTitle(field(entry, "title"));
        const QString link = field(entry, "link");
        // Type "0" opens its link in the web page, and link "E_YUE" opens the balance page. Any
        // other entry gets no click connection.
        if (field(entry, "type") == QLatin1String("0")) {
            button->setUrl(link);
            connect(button, &toolButtonWidget::toolButtonClickedWithPara, this,
                    &ToolsWidget::NavigateToWebViewPage);
        } else if (link == QLatin1String("E_YUE")) {
            connect(button, &toolButtonWidget::toolButtonClicked, this,
                    &ToolsWidget::NavigateToBalance);
        }
        m_buttons << button;
        // The picture's name carries the button's index, so the completed download finds this
        // button again.
        m_server->DownloadPictureNew(QStringLiteral("icon"), field(entry, "imgurl"),
                                     QStringLiteral("Button_") + QString::number(i));
        m_grid->addWidget(button, int(i / Columns), int(i % Columns));
        if (field(entry, "state") == QLatin1String("1"))
            button->setEnabled(false);
    }
    // fillButtons is only called with a non-empty list, so last is at least 0. When every entry
    // fits in row 0, row 1 takes the spare height; unless only one entry came, the columns from
    // the last entry's onward take the spare width. For example, three entries give last 2, so
    // column 2 onward stretches.
    const int last = int(entries.size() - 1);
    if (last / Columns == 0) {
        if (last % Columns != 0) {
            for (int c = last % Columns; c < Columns; ++c)
                m_grid->setColumnStretch(c, 1);
        }
        m_grid->setRowStretch(1, 1);
    }
}

void ToolsWidget::clearBanners()
{
    // The timer and fade stop first, so no rotation runs over banners that are being removed.
    m_bannerTimer->stop();
    m_fade->stop();
    for (bannerImgWidget *banner : std::as_const(m_banners)) {
        m_strip->removeWidget(banner);
        banner->deleteLater();
    }
    m_banners.clear();
    // This also removes the stretch item that fillBanners may have added.
    while (QLayoutItem *item = m_strip->takeAt(0))
        delete item;
    // A new list starts unrotated, so Img_k again maps to banner k.
    m_bannerShift = 0;
}

void ToolsWidget::fillBanners(const QVariantList &entries)
{
    clearBanners();
    ZVManager::nineSquareDirty = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        auto *banner = new bannerImgWidget(m_bannerArea);
        banner->setUrl(field(entry, "link"));
        m_server->DownloadPictureNew(QStringLiteral("icon"), field(entry, "imgurl"),
                                     QStringLiteral("Img_") + QString::number(i));
        connect(banner, &bannerImgWidget::toolButtonClickedWithPara, this,
                &ToolsWidget::NavigateToWebViewPage);
        m_banners << banner;
        // Banners past the visible count are hidden, but they stay in m_banners and take part in
        // every rotation.
        if (i < VisibleBanners)
            m_strip->addWidget(banner, 0, Qt::AlignLeft);
        else
            banner->hide();
    }
    // With fewer banners than the visible count, a trailing stretch keeps them packed at the left.
    if (m_banners.size() < VisibleBanners)
        m_strip->addStretch(1);
    m_bannerTimer->start();
    qCDebug(lcAccount) << "Img加载";
}

void ToolsWidget::downloadPicCompleted(bool ok, const QString &name)
{
    if (!ok)
        return;
    // For example, "Img_2" gives kind "Img" and index 2. A name without a number, or with a
    // negative one, is ignored.
    const QString kind = name.section(u'_', 0, 0);
    bool numbered = false;
    const int index = name.section(u'_', 1).toInt(&numbered);
    if (!numbered || index < 0)
        return;
    // Other pages download pictures too: only this page's names are taken.
    if (kind == QLatin1String("Button") && index < m_buttons.size()) {
        m_buttons.at(index)->setPicture(pictureFile(name));
    } else if (kind == QLatin1String("Img") && index < m_banners.size()) {
        const qsizetype n = m_banners.size();
        // After s left rotations, entry k sits at position (k - s) mod n. With n = 3 and shift 4,
        // s % n is 1, so Img_0 goes to banner (0 - 1 + 3) % 3 = 2.
        m_banners.at((index - m_bannerShift % n + n) % n)->setPicture(pictureFile(name));
    }
}

void ToolsWidget::transScene()
{
    m_fade->stop();
    // Starting from the first banner's current opacity means a restart part-way through a fade
    // does not jump back to opaque; an empty strip fades from 1.0.
    m_fade->setStartValue(m_banners.isEmpty() ? 1.0 : m_banners.first()->opacity());
    m_fade->start();
}

void ToolsWidget::updateImgs()
{
    // The area is hidden while every banner is rewritten, so the shifted set appears at once.
    m_bannerArea->hide();
    for (bannerImgWidget *banner : std::as_const(m_banners))
        banner->setOpacity(1.0);
    // For example, banners A, B, C become B, C, A. A single banner only gets its opacity back.
    if (m_banners.size() >= 2) {
        const QString firstUrl = m_banners.first()->url();
        const QString firstPicture = m_banners.first()->picture();
        for (qsizetype i = 0; i + 1 < m_banners.size(); ++i) {
            m_banners.at(i)->setUrl(m_banners.at(i + 1)->url());
            m_banners.at(i)->setPicture(m_banners.at(i + 1)->picture());
        }
        m_banners.last()->setUrl(firstUrl);
        m_banners.last()->setPicture(firstPicture);
        ++m_bannerShift;
    }
    m_bannerArea->show();
}

void ToolsWidget::deleteToolWidget()
{
    // The widgets are only hidden and unlaid, not deleted. They stay listed until clearButtons or
    // clearBanners deletes them.
    for (toolButtonWidget *button : std::as_const(m_buttons)) {
        m_grid->removeWidget(button);
        button->hide();
    }
    m_bannerTimer->stop();
    m_fade->stop();
    for (bannerImgWidget *banner : std::as_const(m_banners)) {
        // The fade may have stopped part-way, so each banner's opacity is restored before hiding.
        banner->setOpacity(1.0);
        m_strip->removeWidget(banner);
        banner->hide();
    }
}

void ToolsWidget::NavigateToBalance()
{
    emit signalNavigateToPage(BalancePage);
}

void ToolsWidget::NavigateToWebViewPage(const QString &url)
{
    // The URL and reload flag are stored in the session before the signal, so they are in place
    // when the web page is shown.
    ZVManager::webReloadWanted = false;
    ZVManager::webPageUrl = url;
    emit signalNavigateToPage(WebPage);
}
