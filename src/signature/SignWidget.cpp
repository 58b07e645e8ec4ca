#include "SignWidget.h"

#include "PageControls.h"
#include "SaleLog.h"
#include "ScribbleArea.h"
#include "SignPadDriver.h"
#include "ZVManager.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using PageControls::richLabel;
constexpr int kSmsPage = 9;
} // namespace

SignWidget::SignWidget(QWidget *parent)
    : PageWidget(parent)
{
    setFixedSize(800, 457);
    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(QPixmap(QStringLiteral(":/common/background")));
    panel->setScaledContents(true);

    QLabel *title = richLabel(QStringLiteral("<p style='font-size:16pt;font-weight:bold;"
                                             "color:#00a2e0'>请持卡人签名</p>"),
                              panel);
    title->setFixedWidth(350);
    m_amount = richLabel(QString(), panel);
    QLabel *prompt =
        richLabel(QStringLiteral("<p style='font-size:12pt;color:#969696'>请签名：</p>"), panel);
    m_area = new ScribbleArea(AreaSize, panel);
    QLabel *hint = richLabel(QStringLiteral("<p style='font-size:9pt;color:#969696'>"
                                            "商家确认签名是否和卡背面一致</p>"),
                             panel);
    m_reset = PageControls::roleButton(QStringLiteral("重 签"), "orange", this);
    m_next = PageControls::roleButton(QStringLiteral("下一步"), "blue", this);

    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    top->addWidget(m_amount);
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(30, 6, 30, 4);
    inner->setSpacing(0);
    inner->addLayout(top);
    inner->addWidget(prompt);
    inner->addWidget(m_area, 0, Qt::AlignHCenter);
    inner->addWidget(hint);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_reset);
    buttons->addSpacing(30);
    buttons->addWidget(m_next);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->addWidget(panel, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);

    // What an untouched canvas encodes to, with the same encoder as the
    // signature itself.
    QImage blank(m_area->canvas().size(), m_area->canvas().format());
    blank.fill(Qt::transparent);
    m_blankText = ScribbleArea::pngText(blank);

    connect(m_area, &ScribbleArea::configError, this, &SignWidget::configErrorSlot);
    connect(m_area, &ScribbleArea::padUnreadable, this, &SignWidget::padUnreadableSlot);
    connect(m_reset, &QPushButton::clicked, this, &SignWidget::resetSignDataBtnClicked);
    connect(m_next, &QPushButton::clicked, this, &SignWidget::nextPageClicked);
}

void SignWidget::NavigatedToPage()
{
    m_amount->setText(QStringLiteral("<p style='font-size:15pt;font-weight:bold;"
                                     "color:#545759'>￥") +
                      // A void's amount comes from the server: text, not markup.
                      ZVManager::centsToYuan(ZVManager::txamt).toHtmlEscaped() +
                      QStringLiteral("</p>"));
    m_area->clearImage();
    m_acceptedFor.clear();
}

QString SignWidget::sessionTrade()
{
    return ZVManager::clisn + u'|' + ZVManager::txdtm;
}

void SignWidget::configErrorSlot()
{
    emit notify(QStringLiteral("签名版配置有误，请使用鼠标签名"));
}

void SignWidget::padUnreadableSlot()
{
    emit notify(SignPadDriver::unreadableNotice());
}

void SignWidget::nextPageClicked()
{
    const QString text = m_area->canvasText();
    if (text == m_blankText) {
        emit notify(QStringLiteral("未检测到签名"));
        return;
    }
    const int area = m_area->boxArea();
    qCDebug(lcSale) << "area" << area << "num" << m_area->strokeCount();
    // A pad signature is taken as it is; the mouse gives too easy a scrawl.
    if (ZVManager::signWithPad == 0 && (area <= MinBoxArea || m_area->strokeCount() < MinStrokes)) {
        emit notify(QStringLiteral("签名过于简单，请重新签名!!!"));
        return;
    }
    ZVManager::signatureImage = text;
    m_acceptedFor = sessionTrade();
    // Nothing drawn from now on belongs to the signature sent.
    m_area->freeze();
    emit signalNavigateToPage(kSmsPage);
}

void SignWidget::resetSignDataBtnClicked()
{
    m_area->clearImage();
}

void SignWidget::saveSignPicture()
{
    // The serial number comes from the server: anything but a plain name
    // could lead the file out of the temporary folder.
    const QString path = ZVManager::signaturePicturePath(ZVManager::syssn);
    if (m_acceptedFor.isEmpty() || m_acceptedFor != sessionTrade()) {
        // The canvas holds another trade's signature (or none): a receipt
        // of a trade settled later, say after a restart, prints without one.
        qCInfo(lcSale) << "no signature accepted for this trade: receipt without it";
    } else if (path.isEmpty()) {
        qCWarning(lcSale) << "trade without a usable serial number: signature not saved";
    } else if (!QDir().mkpath(ZVManager::tempDir) || !m_area->saveCanvas(path)) {
        qCWarning(lcSale) << "signature picture not saved";
    }
    emit startPrint();
}
