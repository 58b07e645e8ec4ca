/*
 * Declares the settlement list model: the items are kept in m_items and read through four custom
 * roles.
 */
#pragma once

#include "SettlementListItem.h"

#include <QAbstractListModel>
#include <QList>

// The settlements shown on the account page, each field under its own role.
class SettlementListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The roles are consecutive: PeriodRole 33, PrincipalRole 34, StateRole 35, ExpectDateRole 36;
    // data answers only these.
    enum Role { PeriodRole = 33, PrincipalRole, StateRole, ExpectDateRole };

    explicit SettlementListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    void append(const SettlementListItem &item);
    void clear();

private:
    QList<SettlementListItem> m_items;
};
