#pragma once

#include <QEvent>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QWidget>

class SignBoardThread;

// The cardholder's signature drawing area. It takes strokes from the mouse and,
// in pad mode, from the signature pad, onto a transparent canvas that is a
// little larger than the area itself.
class ScribbleArea : public QWidget
{
    Q_OBJECT

public:
    // The canvas grows this much beyond the widget, so that a resize does not
    // have to reallocate it at once.
    static constexpr int CanvasMargin = 128;
    // Pad points kept before a stroke's end: a pen held down longer is drawn
    // as far as it got, so that the list never grows without bound.
    static constexpr int MaxPendingPadPoints = 256;

    explicit ScribbleArea(QSize size, QWidget *parent = nullptr);
    ~ScribbleArea() override;

    const QImage &canvas() const { return m_canvas; }
    bool isModified() const { return m_modified; }
    int strokeCount() const { return m_strokeCount; }
    // The area of the mouse strokes' bounding box, truncated.
    int boxArea() const;
    SignBoardThread *padThread() const { return m_padThread; }
    qsizetype pendingPadPoints() const { return m_padPoints.size(); }
    bool isFrozen() const { return m_frozen; }

    // The signature was taken as it is now: until the next clear, neither
    // the pad nor the mouse changes the canvas, so that what is saved for the
    // receipt is what was sent.
    void freeze();

    // The whole canvas as PNG, in Base64 text.
    QString canvasText() const;
    static QString pngText(const QImage &image);
    // Saves the visible part of the canvas as PNG; clears the modified flag.
    bool saveCanvas(const QString &filePath);

signals:
    void configError();
    // The pad is attached but the system does not let the program read it.
    void padUnreadable();

public slots:
    void clearImage();
    void addPoint(QPoint point);
    // A pad stroke ended: draws the points received since the last one.
    void showSignPath();
    void configErrorSlot();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static constexpr QPointF NoStroke{-1000, -1000};

    void growCanvas(QSize size);
    // Asks for the pad when signing on it; the reading starts once the pad
    // is ours (a calibration may hold it).
    void takePad();
    // Stops reading and gives the pad back; pad input not drawn yet is
    // dropped.
    void leavePad();
    void startPadReading();
    // A calibration takes the pad: what the cardholder has drawn so far is
    // kept, and reading starts again when the calibration ends.
    void pausePadReading();
    void stopPadThread();
    // Draws the pending pad points; at a stroke's end the next point starts
    // a new stroke, otherwise the last one stays to join the rest.
    void drawPadPoints(bool strokeEnds);
    void mouseSegment(QEvent::Type type, QPointF point);
    static double strokeWidth(QPointF from, QPointF to);

    QImage m_canvas;
    bool m_modified = false;
    QPointF m_lastPoint{0, 0};
    int m_strokeCount = 0;
    // The mouse stroke in progress has left something on the canvas.
    bool m_strokeDrawn = false;
    QPointF m_boxTopLeft{0, 0};
    QPointF m_boxBottomRight{0, 0};
    QList<QPoint> m_padPoints;
    // The pad stroke in progress has its first dot on the canvas.
    bool m_padStrokeStarted = false;
    SignBoardThread *m_padThread;
    bool m_padStopped = false;
    bool m_frozen = false;
};
