#include "PushButton.h"

#include "ResourcePixmap.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QXmlStreamReader>

PushButton::PushButton(QWidget *parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize PushButton::stripSize(const QString &path)
{
    // An SVG strip names its size on its root element; reading just that spares
    // parsing the whole drawing, which the first paint does anyway.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QXmlStreamReader xml(&file);
        if (xml.readNextStartElement() && xml.name() == QLatin1String("svg")) {
            bool wide = false;
            bool high = false;
            const QSize size(xml.attributes().value(QLatin1String("width")).toInt(&wide),
                             xml.attributes().value(QLatin1String("height")).toInt(&high));
            if (wide && high)
                return size;
        }
    }
    return ResourcePixmap::size(path);
}

void PushButton::setImage(const QString &path)
{
    // Only the size is read now; the strip is drawn when the button is first
    // painted, so that buttons on pages not yet shown cost nothing at start.
    m_path = path;
    m_strip = QPixmap();
    const QSize size = stripSize(path);
    m_frameSize = size.isValid() ? QSize(size.width() / 4, size.height()) : QSize(0, 0);
    setFixedSize(m_frameSize);
    update();
}

void PushButton::paintEvent(QPaintEvent *)
{
    if (m_strip.isNull() && !m_path.isEmpty()) {
        m_strip = ResourcePixmap::load(m_path);
        m_path.clear();
    }
    if (m_strip.isNull())
        return;
    const int frame = isChecked() ? Pressed : m_state;
    QPainter painter(this);
    // The strip's pixels: twice as many per frame in a picture for a dense screen.
    const qreal ratio = m_strip.devicePixelRatio();
    painter.drawPixmap(QRectF(rect()), m_strip,
                       QRectF(frame * m_frameSize.width() * ratio, 0, m_frameSize.width() * ratio,
                              m_frameSize.height() * ratio));
}

void PushButton::enterEvent(QEnterEvent *)
{
    m_state = Hover;
    update();
}

void PushButton::leaveEvent(QEvent *)
{
    m_state = Normal;
    update();
}

void PushButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_state = Pressed;
    update();
}

void PushButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (!wasPressed || event->button() != Qt::LeftButton)
        return;
    if (rect().contains(event->position().toPoint())) {
        m_state = Hover;
        update();
        emit clicked();
    } else {
        m_state = Normal;
        update();
    }
}
