/*
 * A fixed 110x120 tile: a styled 80x80 button above a bold, centred title. The icon starts as a
 * drawn placeholder that follows the first character of the title, until a readable picture
 * replaces it for good. Each click emits toolButtonClicked and, when an address is set, also emits
 * the address.
 */
#include "toolButtonWidget.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Until its picture arrives a button shows a plain tile with the first
// character of its title.
QPixmap placeholder(const QString &title)
{
    // Drawn at 60x60 to match the button's icon size. An empty title gives only the grey rounded
    // tile, because left(1) of an empty string is empty.
    QPixmap pixmap(60, 60);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd8, 0xdc, 0xe0));
    painter.drawRoundedRect(QRectF(0, 0, 60, 60), 10, 10);
    QFont font = painter.font();
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x96, 0x96, 0x96));
    painter.drawText(QRect(0, 0, 60, 60), Qt::AlignCenter, title.left(1));
    return pixmap;
}
} // namespace

toolButtonWidget::toolButtonWidget(QWidget *parent)
    : QWidget(parent)
    , m_button(new QToolButton(this))
    , m_label(new QLabel(this))
{
    setFixedSize(110, 120);
    m_button->setFixedSize(80, 80);
    m_button->setIconSize(QSize(60, 60));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral(
        "QToolButton{border:1px solid #dcdcdc;border-radius:6px;background:qlineargradient("
        "x1:0,y1:0,x2:0,y2:1,stop:0 #fdfdfd,stop:1 #ececec)}QToolButton:hover{background:"
        "#f4f4f4}QToolButton:pressed{background:#e2e2e2}"));
    // Until a title arrives, the tile is blank.
    m_button->setIcon(placeholder(QString()));
    // The title comes from the server's tool list: shown as written.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setStyleSheet(QStringLiteral("QLabel{color:#545759}"));
    QFont font = m_label->font();
    font.setPixelSize(12);
    font.setBold(true);
    m_label->setFont(font);
    m_label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(4);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    connect(m_button, &QToolButton::clicked, this, &toolButtonWidget::toolButtonClicked);
    connect(m_button, &QToolButton::clicked, this, &toolButtonWidget::ProcessSignal);
}

void toolButtonWidget::setPicture(const QString &file)
{
    // An unreadable file is ignored. The placeholder or an earlier picture stays, and m_hasPicture
    // keeps its value.
    const QPixmap pixmap(file);
    if (pixmap.isNull())
        return;
    m_button->setIcon(pixmap);
    // From now on setTitle no longer redraws the placeholder over this picture.
    m_hasPicture = true;
}

void toolButtonWidget::setTitle(const QString &title)
{
    m_label->setText(title);
    // For example, setTitle("Pay") before any picture gives a tile with "P". After setPicture
    // succeeds, only the label changes.
    if (!m_hasPicture)
        m_button->setIcon(placeholder(title));
}

QString toolButtonWidget::title() const
{
    // The title is kept only in the label, so it is read back from there.
    return m_label->text();
}

void toolButtonWidget::ProcessSignal()
{
    if (!m_url.isEmpty())
        emit toolButtonClickedWithPara(m_url);
}
