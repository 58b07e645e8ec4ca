#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

// Draws one trade of the trade list: amount, time, card number, and the
// failed or voided mark; a voided amount is struck through.
class TradeListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr QSize RowSize{259, 66};

    explicit TradeListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPixmap m_selected;
    QPixmap m_unselected;
};
