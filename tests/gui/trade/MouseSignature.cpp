/*
 * Drives the sign page with real mouse events: drawAcceptedStrokes replays three fixed strokes as
 * press, moves and release on a widget, and sign draws them on the page's area and then clicks its
 * next button.
 */
#include "MouseSignature.h"

#include "ScribbleArea.h"
#include "SignWidget.h"

#include <QList>
#include <QPushButton>
#include <QTest>

namespace MouseSignature {

void drawAcceptedStrokes(QWidget *area)
{
    // The points span x 100 to 300 and y 20 to 236, which gives the 200 x 216 bounding box.
    const QList<QList<QPoint>> strokes{
        {{100, 20}, {200, 20}, {300, 20}}, {{150, 100}, {300, 236}}, {{120, 50}, {100, 236}}};
    for (const QList<QPoint> &stroke : strokes) {
        QTest::mousePress(area, Qt::LeftButton, {}, stroke.first());
        // Moves start at index 1 because the first point is the press, so a two-point stroke gets
        // one move.
        for (qsizetype i = 1; i < stroke.size(); ++i)
            QTest::mouseMove(area, stroke.at(i));
        QTest::mouseRelease(area, Qt::LeftButton, {}, stroke.last());
    }
}

void sign(SignWidget *page)
{
    drawAcceptedStrokes(page->area());
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
}

} // namespace MouseSignature
