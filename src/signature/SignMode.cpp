/*
 * Holds a mode chosen mid-trade in s_pending, with -1 meaning none, until tradeStarting copies it
 * into signWithPad.
 */
#include "SignMode.h"

#include "SaleLog.h"
#include "ZVManager.h"

bool SignMode::choose(int mode)
{
    if (ZVManager::tradeBusy) {
        s_pending = mode;
        qCDebug(lcSale) << "signature mode" << mode << "from the next trade";
        return false;
    }
    // A choice made outside a trade also drops any mode still waiting from an earlier one.
    s_pending = -1;
    ZVManager::signWithPad = mode;
    return true;
}

void SignMode::tradeStarting()
{
    if (s_pending < 0)
        return;
    ZVManager::signWithPad = s_pending;
    s_pending = -1;
}

int SignMode::chosen()
{
    return s_pending >= 0 ? s_pending : ZVManager::signWithPad;
}
