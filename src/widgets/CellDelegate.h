#pragma once

#include "TextCell.h"

#include <QList>

class QModelIndex;

// An item delegate that lays its rows out as text cells: what it draws can be
// measured without drawing.
class CellDelegate
{
public:
    virtual ~CellDelegate() = default;
    // The texts of the item at index in the rectangle the view gives it.
    virtual QList<TextCell> cells(const QRect &row, const QModelIndex &index) const = 0;
};
