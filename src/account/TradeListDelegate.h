#pragma once

#include "CellDelegate.h"

#include <QPixmap>
#include <QStyledItemDelegate>

// Draws one trade of the trade list: amount, time, card number, and the
// failed or voided mark; a voided amount is struck through.
class TradeListDelegate : public QStyledItemDelegate, public CellDelegate
{
    Q_OBJECT

public:
    static constexpr QSize RowSize{259, 66};

    explicit TradeListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The texts of a row in the rectangle the view gives it: the amount and
    // the time on the first line, the card number and the mark on the second.
    QList<TextCell> cells(const QRect &row, const QModelIndex &index) const override;

private:
    QPixmap m_selected;
    QPixmap m_unselected;
};
