#include "TradeListDelegate.h"

#include "TradeListModel.h"

#include <QPainter>

namespace {
const QColor kOrange(244, 115, 33);
const QColor kGrey(84, 87, 89);
const QColor kBlue(0, 162, 224);

QFont tahoma(int points, QFont::Weight weight)
{
    QFont font(QStringLiteral("Tahoma"), points);
    font.setWeight(weight);
    return font;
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

void TradeListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const QString respcd = index.data(TradeListModel::RespcdRole).toString();
    const QString cancel = index.data(TradeListModel::CancelRole).toString();
    const bool voided = cancel == QLatin1String("2");
    const bool failed = respcd != QLatin1String("0000") || cancel == QLatin1String("1");
    const QRect r = option.rect;
    const QPoint o = r.topLeft();

    painter->save();
    painter->drawPixmap(r, (option.state & QStyle::State_Selected) ? m_selected : m_unselected);

    const QColor amountColour = failed || voided ? kOrange : kGrey;
    painter->setFont(tahoma(12, QFont::Bold));
    painter->setPen(amountColour);
    painter->drawText(QRect(o + QPoint(18, 8), QSize(100, 30)), Qt::AlignLeft | Qt::AlignTop,
                      QStringLiteral("￥") + index.data(TradeListModel::AmountRole).toString());
    if (voided)
        painter->drawLine(o + QPoint(18, 18), o + QPoint(118, 18));

    const QFont light = tahoma(10, QFont::Light);
    painter->setFont(light);
    painter->setPen(kBlue);
    painter->drawText(QRect(o + QPoint(126, 8), QSize(134, 30)), Qt::AlignLeft | Qt::AlignTop,
                      index.data(TradeListModel::TimeRole).toString());
    painter->setPen(kGrey);
    painter->drawText(QRect(o + QPoint(18, 36), QSize(185, 30)), Qt::AlignLeft | Qt::AlignTop,
                      index.data(TradeListModel::CardRole).toString());
    painter->setPen(kOrange);
    if (voided)
        painter->drawText(QRect(o + QPoint(205, 36), QSize(50, 30)), Qt::AlignLeft | Qt::AlignTop,
                          QStringLiteral("已撤销"));
    else if (failed)
        painter->drawText(QRect(o + QPoint(195, 36), QSize(65, 30)), Qt::AlignLeft | Qt::AlignTop,
                          QStringLiteral("交易失败"));
    painter->restore();
}
