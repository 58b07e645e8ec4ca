/*
 * Gives trade-ending pages the return page for a trade type, and ends an order payment by opening
 * its callback address and emitting closeWidget.
 */
#include "TradeEndPage.h"

#include "ZVManager.h"

namespace {
constexpr int kAmountPage = 1;
constexpr int kTradeListPage = 2;
constexpr int kVoid = 1;
} // namespace

int TradeEndPage::homePageFor(int tradeType)
{
    return tradeType == kVoid ? kTradeListPage : kAmountPage;
}

void TradeEndPage::returnHome()
{
    emit signalNavigateToPage(homePageFor(ZVManager::tradeType));
}

void TradeEndPage::endOrderPayment()
{
    // Reset before navigating, so later returns treat the session as a sale.
    ZVManager::tradeType = 0;
    ZVManager::openWithShell(ZVManager::callbackUrl);
    emit signalNavigateToPage(kAmountPage);
    emit closeWidget();
}
