#include "SettlementListDelegate.h"

#include "SettlementListModel.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
const QColor kText(84, 87, 89);
const QColor kBullet(150, 150, 150);
const QColor kGreen(144, 195, 31);
const QColor kBlue(0, 162, 224);

constexpr int kLeft = 10;
constexpr int kRight = 6;
constexpr int kGap = 16;

QFont tahoma(int points, QFont::Weight weight)
{
    QFont font(QStringLiteral("Tahoma"), points);
    font.setWeight(weight);
    return font;
}

QFont valueFont()
{
    return tahoma(11, QFont::Light);
}
} // namespace

SettlementListDelegate::SettlementListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{}

QSize SettlementListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return RowSize;
}

// The period, the transfer state and the expected date have fixed forms: their
// columns are as wide as those forms at the installed fonts, measured here.
// The principal takes the room left between them; only an amount wider than
// that, which no day's settlement reaches, is elided.
QStringList SettlementListDelegate::titles()
{
    return {QStringLiteral("结算账期"), QStringLiteral("交易本金"), QStringLiteral("划账状态"),
            QStringLiteral("预计到账")};
}

QList<QRect> SettlementListDelegate::columns(int rowWidth)
{
    const QFontMetrics value(valueFont());
    // A column is at least as wide as its title at the page's 10 points, so
    // a title never runs into the next one.
    const QFontMetrics titleMetrics(tahoma(10, QFont::Normal));
    const QStringList title = titles();
    const auto width = [&](Column c, const QString &widest) {
        return std::max(value.horizontalAdvance(widest), titleMetrics.horizontalAdvance(title[c]));
    };
    const int periodWidth = width(Period, QStringLiteral("0000-00-00 00:00:00~"));
    const int stateWidth = width(State, QStringLiteral("已划款"));
    const int dateWidth = width(ExpectDate, QStringLiteral("0000-00-00"));

    const int dateLeft = rowWidth - kRight - dateWidth;
    const int stateLeft = dateLeft - kGap - stateWidth;
    const int principalLeft = kLeft + periodWidth + kGap;
    QList<QRect> columns(ColumnCount);
    columns[Period] = QRect(kLeft, 0, periodWidth, 0);
    columns[Principal] = QRect(principalLeft, 0, stateLeft - kGap - principalLeft, 0);
    columns[State] = QRect(stateLeft, 0, stateWidth, 0);
    columns[ExpectDate] = QRect(dateLeft, 0, dateWidth, 0);
    return columns;
}

QList<TextCell> SettlementListDelegate::cells(const QRect &row, const QModelIndex &index) const
{
    // The columns of the titles above, wherever the view puts the row.
    const QList<QRect> column = columns(RowSize.width());
    const QFont font = valueFont();
    const int lineHeight = QFontMetrics(font).height();
    auto cell = [&](Column c, const QString &text, const QColor &colour) {
        TextCell t;
        t.rect = QRect(row.left() + column[c].left(), row.top(), column[c].width(), row.height());
        t.font = font;
        t.colour = colour;
        t.text = text;
        return t;
    };
    QList<TextCell> cells;

    // The period's start with its "~" on the first line, its end below.
    const QString period = index.data(SettlementListModel::PeriodRole).toString();
    const qsizetype tilde = period.indexOf(u'~');
    const QStringList lines = tilde < 0
                                  ? QStringList{period}
                                  : QStringList{period.left(tilde + 1), period.mid(tilde + 1)};
    const int top = row.top() + (row.height() - lineHeight * int(lines.size())) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        TextCell line = cell(Period, lines.at(i), kText);
        line.rect.setTop(top + int(i) * lineHeight);
        line.rect.setHeight(lineHeight);
        line.elide = true;
        cells << line;
    }

    TextCell principal = cell(
        Principal, QStringLiteral("￥") + index.data(SettlementListModel::PrincipalRole).toString(),
        kText);
    principal.elide = true;
    cells << principal;
    const QString state = index.data(SettlementListModel::StateRole).toString();
    TextCell stateCell = cell(State, state, state == QStringLiteral("已划款") ? kGreen : kBlue);
    stateCell.elide = true;
    cells << stateCell;
    cells << cell(ExpectDate, index.data(SettlementListModel::ExpectDateRole).toString(), kText);
    return cells;
}

void SettlementListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    painter->save();
    const QList<TextCell> rowCells = cells(option.rect, index);
    // The bullet beside the period's first line.
    const QRect first = rowCells.first().rect;
    painter->setFont(tahoma(12, QFont::Bold));
    painter->setPen(kBullet);
    painter->drawText(QRect(option.rect.left() + 1, first.top() - 5, 5, first.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("."));
    for (const TextCell &cell : rowCells)
        cell.draw(painter);

    QColor line = kBullet;
    line.setAlpha(50);
    painter->setPen(line);
    const int bottom = option.rect.bottom();
    painter->drawLine(option.rect.left(), bottom, option.rect.right(), bottom);
    painter->restore();
}
