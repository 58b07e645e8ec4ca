#include "TradeListDelegate.h"

#include "TradeListModel.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
const QColor kOrange(244, 115, 33);
const QColor kGrey(84, 87, 89);
const QColor kBlue(0, 162, 224);

// Both lines start here and end this far from the right edge; the values of
// a line keep this gap between them.
constexpr int kLeft = 10;
constexpr int kRight = 4;
constexpr int kGap = 6;
// The first line ends where the second begins.
constexpr int kFirstTop = 8;
constexpr int kSecondTop = 36;

QFont tahoma(int points, QFont::Weight weight)
{
    QFont font(QStringLiteral("Tahoma"), points);
    font.setWeight(weight);
    return font;
}

bool isVoided(const QModelIndex &index)
{
    return index.data(TradeListModel::CancelRole).toString() == QLatin1String("2");
}

bool isFailed(const QModelIndex &index)
{
    return index.data(TradeListModel::RespcdRole).toString() != QLatin1String("0000") ||
           index.data(TradeListModel::CancelRole).toString() == QLatin1String("1");
}
} // namespace

TradeListDelegate::TradeListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_selected(QStringLiteral(":/tradelist/selected"))
    , m_unselected(QStringLiteral(":/tradelist/unselected"))
{}

QSize TradeListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return RowSize;
}

// The time and the mark have a fixed form and take the width they need at the
// right; the amount and the card number take the rest of their line. The
// fonts of the installed system decide the widths, so they are measured
// rather than fixed: the trade's time always shows whole, and only an amount
// or a card number too long for any row is elided.
QList<TextCell> TradeListDelegate::cells(const QRect &row, const QModelIndex &index) const
{
    const bool voided = isVoided(index);
    const bool failed = isFailed(index);
    const int right = row.right() + 1 - kRight;
    const QFont bold = tahoma(12, QFont::Bold);
    const QFont light = tahoma(10, QFont::Light);
    const QFontMetrics lightMetrics(light);
    QList<TextCell> cells;

    TextCell time;
    time.font = light;
    time.colour = kBlue;
    time.text = index.data(TradeListModel::TimeRole).toString();
    const int timeWidth = lightMetrics.horizontalAdvance(time.text);
    time.rect = QRect(right - timeWidth, row.top() + kFirstTop, timeWidth, kSecondTop - kFirstTop);
    time.alignment = Qt::AlignRight | Qt::AlignTop;

    TextCell amount;
    amount.font = bold;
    amount.colour = failed || voided ? kOrange : kGrey;
    amount.text = QStringLiteral("￥") + index.data(TradeListModel::AmountRole).toString();
    amount.rect = QRect(row.left() + kLeft, row.top() + kFirstTop,
                        time.rect.left() - kGap - (row.left() + kLeft), kSecondTop - kFirstTop);
    amount.alignment = Qt::AlignLeft | Qt::AlignTop;
    amount.elide = true;
    cells << amount << time;

    int cardRight = right;
    if (voided || failed) {
        TextCell mark;
        mark.font = light;
        mark.colour = kOrange;
        mark.text = voided ? QStringLiteral("已撤销") : QStringLiteral("交易失败");
        const int markWidth = lightMetrics.horizontalAdvance(mark.text);
        mark.rect =
            QRect(right - markWidth, row.top() + kSecondTop, markWidth, row.height() - kSecondTop);
        mark.alignment = Qt::AlignRight | Qt::AlignTop;
        cells << mark;
        cardRight = mark.rect.left() - kGap;
    }
    TextCell card;
    card.font = light;
    card.colour = kGrey;
    card.text = index.data(TradeListModel::CardRole).toString();
    card.rect = QRect(row.left() + kLeft, row.top() + kSecondTop, cardRight - (row.left() + kLeft),
                      row.height() - kSecondTop);
    card.alignment = Qt::AlignLeft | Qt::AlignTop;
    card.elide = true;
    cells.insert(2, card);
    return cells;
}

void TradeListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const QRect r = option.rect;
    painter->save();
    painter->drawPixmap(r, (option.state & QStyle::State_Selected) ? m_selected : m_unselected);
    const QList<TextCell> rowCells = cells(r, index);
    for (const TextCell &cell : rowCells)
        cell.draw(painter);
    if (isVoided(index)) {
        // Struck through over the amount as drawn.
        const TextCell &amount = rowCells.first();
        const int width = std::min(amount.naturalWidth(), amount.rect.width());
        const int y = r.top() + 18;
        painter->setPen(kOrange);
        painter->drawLine(QPoint(amount.rect.left(), y), QPoint(amount.rect.left() + width, y));
    }
    painter->restore();
}
