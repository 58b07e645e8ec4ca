/*
 * A flat list model over TradeListItem values that exposes each field as a string under its own
 * role. Only AmountRole is converted, from fen to yuan text. TradeListWidget fills the model one
 * page at a time with append and empties it with clear.
 */
#include "TradeListModel.h"

#include "ZVManager.h"

TradeListModel::TradeListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int TradeListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

Qt::ItemFlags TradeListModel::flags(const QModelIndex &index) const
{
    // The invalid root index is enabled so the view can still handle clicks on the empty area.
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}

QVariant TradeListModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range rows and unknown roles, Qt::DisplayRole included, answer with an empty string,
    // because the delegate reads only the custom roles.
    if (!index.isValid() || index.row() >= m_items.size())
        return QString();
    const TradeListItem &t = m_items.at(index.row());
    switch (role) {
    case AmountRole:
        return ZVManager::centsToYuan(t.txamt);
    case TimeRole:
        return t.tradeTime;
    case CardRole:
        return t.cardcd;
    case CancelRole:
        return t.cancel;
    case SyssnRole:
        return t.syssn;
    case BankRole:
        return t.issuerbank;
    case ClisnRole:
        return t.clisn;
    case ContactRole:
        return t.contact;
    case ChannelDateRole:
        return t.chnltm;
    case BusicdRole:
        return t.busicd;
    case RespcdRole:
        return t.respcd;
    case ResperrRole:
        return t.resperr;
    default:
        return QString();
    }
}

bool TradeListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // row may equal the size, which appends; count below 1 is refused so the begin/end range never
    // runs backwards.
    if (parent.isValid() || row < 0 || row > m_items.size() || count < 1)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    m_items.insert(row, count, TradeListItem());
    endInsertRows();
    return true;
}

void TradeListModel::append(const TradeListItem &item)
{
    append(QList<TradeListItem>{item});
}

void TradeListModel::append(const QList<TradeListItem> &items)
{
    // An empty page returns early because beginInsertRows with last < first would be invalid.
    if (items.isEmpty())
        return;
    // One insertion per page: the view lays out the new rows once.
    beginInsertRows(QModelIndex(), int(m_items.size()), int(m_items.size() + items.size() - 1));
    m_items.append(items);
    endInsertRows();
}

void TradeListModel::clear()
{
    // A reset, not a removal, tells the view to drop its selection and current index along with
    // the rows.
    beginResetModel();
    m_items.clear();
    endResetModel();
}
