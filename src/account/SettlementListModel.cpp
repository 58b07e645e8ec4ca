/*
 * A flat list model over SettlementListItem values. It is filled by append and emptied by clear;
 * insertRows adds blank items. data gives out each field only under its own role.
 */
#include "SettlementListModel.h"

SettlementListModel::SettlementListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int SettlementListModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; a valid parent has none, which keeps the model a flat
    // list.
    return parent.isValid() ? 0 : int(m_items.size());
}

Qt::ItemFlags SettlementListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}

QVariant SettlementListModel::data(const QModelIndex &index, int role) const
{
    // An invalid or out-of-range index returns an empty string rather than an invalid QVariant, so
    // a caller's toString still yields empty text.
    if (!index.isValid() || index.row() >= m_items.size())
        return QString();
    const SettlementListItem &s = m_items.at(index.row());
    switch (role) {
    case PeriodRole:
        return s.period;
    case PrincipalRole:
        return s.principal;
    case StateRole:
        return s.state;
    case ExpectDateRole:
        return s.expectDate;
    default:
        return QString();
    }
}

bool SettlementListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row > m_items.size() || count < 1)
        return false;
    // For example, row 2 with count 3 announces rows 2 to 4 and then inserts three default items
    // there.
    beginInsertRows(parent, row, row + count - 1);
    m_items.insert(row, count, SettlementListItem());
    endInsertRows();
    return true;
}

void SettlementListModel::append(const SettlementListItem &item)
{
    // Exactly one row, at the current end, is announced before the item is stored, so views add it
    // without a reset.
    beginInsertRows(QModelIndex(), int(m_items.size()), int(m_items.size()));
    m_items.append(item);
    endInsertRows();
}

void SettlementListModel::clear()
{
    // A reset rather than a row removal: views drop every row at once.
    beginResetModel();
    m_items.clear();
    endResetModel();
}
