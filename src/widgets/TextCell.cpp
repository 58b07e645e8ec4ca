/*
 * Measures and draws one text cell in its own font: fits checks both the advance width and the
 * line height against rect, and draw paints the full text or the right-elided text, as elide says.
 */
#include "TextCell.h"

#include <QFontMetrics>
#include <QPainter>

int TextCell::naturalWidth() const
{
    return QFontMetrics(font).horizontalAdvance(text);
}

QString TextCell::shownText() const
{
    if (!elide)
        return text;
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
}

bool TextCell::fits() const
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(text) <= rect.width() && metrics.height() <= rect.height();
}

void TextCell::draw(QPainter *painter) const
{
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(rect, int(alignment), shownText());
}
