#include "SettlementListDelegate.h"

#include "SettlementListModel.h"

#include <QPainter>

namespace {
const QColor kText(84, 87, 89);
const QColor kBullet(150, 150, 150);
const QColor kGreen(144, 195, 31);
const QColor kBlue(0, 162, 224);

QFont tahoma(int points, QFont::Weight weight)
{
    QFont font(QStringLiteral("Tahoma"), points);
    font.setWeight(weight);
    return font;
}
} // namespace

SettlementListDelegate::SettlementListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{}

QSize SettlementListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return RowSize;
}

void SettlementListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const QPoint o = option.rect.topLeft();
    auto text = [&](int x, int y, int w, int h, const QString &value) {
        painter->drawText(QRect(o + QPoint(x, y), QSize(w, h)), Qt::AlignLeft | Qt::AlignVCenter,
                          value);
    };
    painter->save();
    painter->setFont(tahoma(12, QFont::Bold));
    painter->setPen(kBullet);
    text(1, -5, 5, 30, QStringLiteral("."));

    painter->setFont(tahoma(11, QFont::Light));
    painter->setPen(kText);
    text(10, 1, 190, 30, index.data(SettlementListModel::PeriodRole).toString());
    text(194, 1, 90, 30,
         QStringLiteral("￥") + index.data(SettlementListModel::PrincipalRole).toString());
    const QString state = index.data(SettlementListModel::StateRole).toString();
    painter->setPen(state == QStringLiteral("已划款") ? kGreen : kBlue);
    text(332, 1, 80, 30, state);
    painter->setPen(kText);
    text(455, 1, 75, 30, index.data(SettlementListModel::ExpectDateRole).toString());

    QColor line = kBullet;
    line.setAlpha(50);
    painter->setPen(line);
    const int bottom = option.rect.bottom();
    painter->drawLine(option.rect.left(), bottom, option.rect.right(), bottom);
    painter->restore();
}
