#pragma once

#include <QStyledItemDelegate>

// Draws one settlement row; a transfer that has been made shows in green.
class SettlementListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr QSize RowSize{540, 34};

    explicit SettlementListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
