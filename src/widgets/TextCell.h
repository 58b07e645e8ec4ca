#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// One piece of text an item delegate draws, with the space it may take. The
// delegates lay their rows out as cells so that what they draw and what a
// test measures are the same rectangles: a text wider than its cell is cut,
// unless the cell may elide it.
struct TextCell
{
    QRect rect;
    QFont font;
    QColor colour;
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Only a value that can really be longer than its column is elided with
    // "…"; any other value must fit.
    bool elide = false;

    // The width the text takes at its font, without eliding.
    int naturalWidth() const;
    // The text as drawn: elided to the cell when it may be.
    QString shownText() const;
    // Whether the whole text fits the cell, elided or not.
    bool fits() const;
    void draw(QPainter *painter) const;
};
