#include "ScribbleArea.h"

#include "PadOwner.h"
#include "SaleLog.h"
#include "SignBoardThread.h"
#include "ZVManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

ScribbleArea::ScribbleArea(QSize size, QWidget *parent)
    : QWidget(parent)
    , m_padThread(new SignBoardThread(this))
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_StaticContents);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFixedSize(size);
    growCanvas(size);

    connect(m_padThread, &SignBoardThread::endsign, this, &ScribbleArea::showSignPath);
    connect(m_padThread, &SignBoardThread::signpoint, this, &ScribbleArea::addPoint);
    connect(m_padThread, &SignBoardThread::configError, this, &ScribbleArea::configErrorSlot);
    connect(m_padThread, &SignBoardThread::padUnreadable, this, &ScribbleArea::padUnreadable);
}

ScribbleArea::~ScribbleArea()
{
    // The thread may wait inside the pad's read; it is woken, or left to end
    // by itself when the driver cannot wake it.
    PadThread::finish(m_padThread);
    PadOwner::instance().release(this);
}

int ScribbleArea::boxArea() const
{
    return int((m_boxBottomRight.y() - m_boxTopLeft.y()) *
               (m_boxBottomRight.x() - m_boxTopLeft.x()));
}

QString ScribbleArea::pngText(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QByteArray text = png.toBase64();
    qCDebug(lcSale) << "b64" << text.size() << "bin" << png.size();
    return QString::fromLatin1(text);
}

QString ScribbleArea::canvasText() const
{
    return pngText(m_canvas);
}

bool ScribbleArea::saveCanvas(const QString &filePath)
{
    // Out of the canvas, copy() fills with transparent pixels.
    const bool saved = m_canvas.copy(rect()).save(filePath, "PNG");
    m_modified = false;
    return saved;
}

void ScribbleArea::clearImage()
{
    // Pad points of a stroke still under way belong to what is cleared: they
    // must not start the next signature.
    m_padPoints.clear();
    m_padStrokeStarted = false;
    if (m_frozen) {
        m_frozen = false;
        if (isVisible())
            takePad();
    }
    m_strokeCount = 0;
    m_boxTopLeft = QPointF(0, 0);
    m_boxBottomRight = QPointF(0, 0);
    m_canvas.fill(Qt::transparent);
    m_modified = true;
    update();
}

void ScribbleArea::growCanvas(QSize size)
{
    if (size.width() <= m_canvas.width() && size.height() <= m_canvas.height())
        return;
    QImage grown(std::max(size.width() + CanvasMargin, m_canvas.width()),
                 std::max(size.height() + CanvasMargin, m_canvas.height()), QImage::Format_ARGB32);
    grown.fill(Qt::transparent);
    QPainter painter(&grown);
    painter.drawImage(QPoint(0, 0), m_canvas);
    painter.end();
    m_canvas = grown;
}

void ScribbleArea::resizeEvent(QResizeEvent *event)
{
    growCanvas(event->size());
    QWidget::resizeEvent(event);
}

void ScribbleArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.drawImage(dirty, m_canvas, dirty);
    painter.setPen(QColor(0xdc, 0xdc, 0xdc));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

double ScribbleArea::strokeWidth(QPointF from, QPointF to)
{
    // Slow strokes come out wider than fast ones.
    return std::log(std::max(23.0 - QLineF(from, to).length(), 3.0));
}

// ---- mouse --------------------------------------------------------------------

void ScribbleArea::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::RightButton)
        return;
    mouseSegment(QEvent::MouseButtonPress, event->position());
}

void ScribbleArea::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::RightButton)
        return;
    mouseSegment(QEvent::MouseMove, event->position());
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        clearImage();
        m_lastPoint = NoStroke;
        return;
    }
    mouseSegment(QEvent::MouseButtonRelease, event->position());
}

void ScribbleArea::mouseSegment(QEvent::Type type, QPointF point)
{
    if (m_frozen)
        return;
    const bool inStroke = m_lastPoint.x() != NoStroke.x();
    // Without a stroke in progress (after a right-click cleared the area in
    // the middle of one) there is nothing to join the point to.
    if (type != QEvent::MouseButtonPress && !inStroke)
        return;

    const QRectF segment = inStroke ? QRectF(QPointF(std::min(m_lastPoint.x(), point.x()),
                                                     std::min(m_lastPoint.y(), point.y())),
                                             QPointF(std::max(m_lastPoint.x(), point.x()),
                                                     std::max(m_lastPoint.y(), point.y())))
                                    : QRectF(point, point + QPointF(2, 2));
    if (segment.left() != 0) {
        if (m_boxTopLeft == QPointF(0, 0)) {
            m_boxTopLeft = segment.topLeft();
        } else {
            m_boxTopLeft = QPointF(std::min(m_boxTopLeft.x(), segment.left()),
                                   std::min(m_boxTopLeft.y(), segment.top()));
        }
        m_boxBottomRight = QPointF(std::max(m_boxBottomRight.x(), segment.right()),
                                   std::max(m_boxBottomRight.y(), segment.bottom()));
    }

    const double width = inStroke ? strokeWidth(m_lastPoint, point) : 5;
    if (type != QEvent::MouseButtonPress) {
        QPainter painter(&m_canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (m_lastPoint != point) {
            painter.drawLine(m_lastPoint, point);
            m_strokeDrawn = true;
        } else if (!m_strokeDrawn) {
            // A line without length draws nothing: a click leaves a dot.
            painter.drawPoint(point);
            m_strokeDrawn = true;
        }
    }
    m_modified = true;
    // The pen reaches half its width beyond the segment.
    const int around = 2 + int(std::ceil(width / 2));
    update(segment.toAlignedRect().adjusted(-around, -around, around, around));

    switch (type) {
    case QEvent::MouseButtonPress:
        ++m_strokeCount;
        m_lastPoint = point;
        m_strokeDrawn = false;
        break;
    case QEvent::MouseButtonRelease:
        m_lastPoint = NoStroke;
        break;
    default:
        m_lastPoint = point;
        break;
    }
}

// ---- pad ----------------------------------------------------------------------

void ScribbleArea::freeze()
{
    m_frozen = true;
    leavePad();
}

void ScribbleArea::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    takePad();
}

void ScribbleArea::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Whatever the mode is now: a thread left running would keep the pad.
    leavePad();
}

void ScribbleArea::takePad()
{
    if (ZVManager::signWithPad != 1 || m_frozen)
        return;
    PadOwner &owner = PadOwner::instance();
    if (owner.holder() == this || owner.isWaiting(this))
        return;
    owner.request(
        this, PadOwner::Use::Signing, [this] { startPadReading(); }, [this] { pausePadReading(); });
}

void ScribbleArea::leavePad()
{
    stopPadThread();
    // Points the thread sent before it stopped are still queued for us: after
    // the page is left or the signature taken, none of them may be drawn.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    m_padPoints.clear();
    m_padStrokeStarted = false;
    PadOwner::instance().release(this);
}

void ScribbleArea::startPadReading()
{
    m_padStopped = false;
    m_padThread->start();
}

void ScribbleArea::pausePadReading()
{
    stopPadThread();
    // The cardholder's points sent before the pause are theirs: take them in
    // and end the stroke, so that nothing joins what comes after.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    drawPadPoints(true);
}

void ScribbleArea::stopPadThread()
{
    if (!m_padThread->stop())
        qCWarning(lcSale) << "sign pad thread still waits in the driver";
}

void ScribbleArea::addPoint(QPoint point)
{
    if (m_frozen)
        return;
    m_padPoints << point;
    if (m_padPoints.size() >= MaxPendingPadPoints)
        drawPadPoints(false);
}

void ScribbleArea::showSignPath()
{
    drawPadPoints(true);
}

void ScribbleArea::drawPadPoints(bool strokeEnds)
{
    if (m_padPoints.isEmpty() || m_frozen) {
        m_padPoints.clear();
        return;
    }
    QPainter painter(&m_canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_padStrokeStarted) {
        painter.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPoint(m_padPoints.first());
        m_padStrokeStarted = true;
    }
    // Every segment, the last one included: a two-point stroke is a line.
    for (qsizetype i = 1; i < m_padPoints.size(); ++i) {
        const QPoint from = m_padPoints.at(i - 1);
        const QPoint to = m_padPoints.at(i);
        painter.setPen(
            QPen(Qt::black, strokeWidth(from, to), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(from, to);
    }
    painter.end();
    m_modified = true;
    update();
    if (strokeEnds) {
        m_padPoints.clear();
        m_padStrokeStarted = false;
    } else {
        m_padPoints = {m_padPoints.last()};
    }
}

void ScribbleArea::configErrorSlot()
{
    m_padStopped = true;
    emit configError();
}
