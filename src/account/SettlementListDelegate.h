#pragma once

#include "CellDelegate.h"

#include <QStyledItemDelegate>

// Draws one settlement row; a transfer that has been made shows in green.
class SettlementListDelegate : public QStyledItemDelegate, public CellDelegate
{
    Q_OBJECT

public:
    // Two lines high: a settlement period, two times joined by "~", is wider
    // than any column the row has room for, so its end goes below its start.
    // Narrow enough to leave the list's scroll bar its room.
    static constexpr QSize RowSize{530, 44};
    enum Column { Period, Principal, State, ExpectDate, ColumnCount };

    explicit SettlementListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The column titles, in column order.
    static QStringList titles();
    // The left edge and width of each column in a row of this width (the
    // rectangles' height and top are the row's), for the column titles too.
    static QList<QRect> columns(int rowWidth);
    // The texts of a row in the rectangle the view gives it.
    QList<TextCell> cells(const QRect &row, const QModelIndex &index) const override;
};
