#pragma once

#include "TradeListItem.h"

#include <QAbstractListModel>
#include <QList>

// The trades of the trade list in the order the server returned them. Each
// field is offered as a string under its own role.
class TradeListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        AmountRole = 33, // yuan text
        TimeRole,
        CardRole,
        CancelRole,
        SyssnRole,
        BankRole,
        ClisnRole,
        ContactRole,
        ChannelDateRole,
        BusicdRole,
        RespcdRole,
        ResperrRole
    };

    explicit TradeListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    void append(const TradeListItem &item);
    void append(const QList<TradeListItem> &items);
    void clear();
    const TradeListItem &item(int row) const { return m_items.at(row); }

private:
    QList<TradeListItem> m_items;
};
