#include "PendingTrade.h"

#include "SaleLog.h"
#include "ZVManager.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {
constexpr int kSale = 0;
constexpr int kVoid = 1;
constexpr int kBalance = 2;
constexpr int kOrderPayment = 3;
} // namespace

QString PendingTrade::folder()
{
    // Worked out from the path alone: whether the settings folder exists yet
    // must not move the journal.
    return QDir::cleanPath(QFileInfo(ZVManager::userIniPath).absolutePath() +
                           QStringLiteral("/../journal"));
}

TradeJournal &PendingTrade::journal()
{
    // One journal per merchant account: another account's trades are never
    // seen, let alone queried.
    static std::unique_ptr<TradeJournal> current;
    static QString owner;
    static QString ownerFolder;
    if (!current || owner != ZVManager::userId || ownerFolder != folder()) {
        owner = ZVManager::userId;
        ownerFolder = folder();
        current = std::make_unique<TradeJournal>(ownerFolder, owner);
        current->load();
    }
    return *current;
}

bool PendingTrade::recorded()
{
    return ZVManager::tradeType != kBalance && !ZVManager::userId.isEmpty();
}

bool PendingTrade::canReverse(int tradeType)
{
    return tradeType == kSale || tradeType == kVoid;
}

bool PendingTrade::waitsForCustomerService(const TradeJournal::Entry &entry)
{
    return entry.state == TradeJournal::State::ReversalSent && !canReverse(entry.tradeType);
}

bool PendingTrade::paymentSent()
{
    s_reversalOwed = false;
    if (!recorded())
        return true;
    TradeJournal::Entry entry;
    entry.tradeType = ZVManager::tradeType;
    entry.chip = ZVManager::chipCard;
    entry.txamt = ZVManager::txamt;
    entry.terminalId = ZVManager::terminalId;
    entry.psamId = ZVManager::psamId;
    entry.clisn = ZVManager::clisn;
    entry.txdtm = ZVManager::txdtm;
    entry.macHex = ZVManager::macHex;
    // A chip trade is reversed with the chip data of its payment; kept
    // enciphered as the settings file keeps its values. Never the track data
    // or the PIN block.
    if (entry.chip) {
        entry.iccData = ZVManager::localCipher.encrypt(ZVManager::iccData);
        entry.cardSeqNum = ZVManager::localCipher.encrypt(ZVManager::cardSeqNum);
    }
    if (entry.tradeType == kOrderPayment) {
        entry.orderNo = ZVManager::orderNo;
        entry.callbackUrl = ZVManager::callbackUrl;
    }
    return journal().recordSent(entry);
}

QString PendingTrade::lastError()
{
    return journal().lastError();
}

bool PendingTrade::answered()
{
    return !recorded() ||
           journal().markAnswered(ZVManager::clisn, ZVManager::txdtm, ZVManager::syssn);
}

bool PendingTrade::reversalOwed()
{
    s_reversalOwed = true;
    return !recorded() || journal().markReversalSent(ZVManager::clisn, ZVManager::txdtm);
}

bool PendingTrade::settled(const QString &outcome)
{
    if (!recorded())
        return true;
    // Pages also show outcomes of trades that were never recorded (a journal
    // that could not be written): nothing to settle then.
    TradeJournal &j = journal();
    for (const TradeJournal::Entry &entry : j.entries()) {
        if (entry.clisn == ZVManager::clisn && entry.txdtm == ZVManager::txdtm)
            return j.settle(entry.clisn, entry.txdtm, outcome);
    }
    return true;
}

QList<TradeJournal::Entry> PendingTrade::unsettled()
{
    if (ZVManager::userId.isEmpty())
        return {};
    return journal().unsettledEntries();
}

bool PendingTrade::paymentTimeOver()
{
    if (!recorded())
        return false;
    for (const TradeJournal::Entry &entry : journal().entries()) {
        if (entry.clisn == ZVManager::clisn && entry.txdtm == ZVManager::txdtm) {
            const int timeout = qMax(ZVManager::onlineTimeout, 1);
            return entry.sent.isValid() &&
                   entry.sent.secsTo(QDateTime::currentDateTime()) > timeout;
        }
    }
    return false;
}

void PendingTrade::restore(const TradeJournal::Entry &entry)
{
    ZVManager::tradeType = entry.tradeType;
    ZVManager::chipCard = entry.chip;
    ZVManager::txamt = entry.txamt;
    ZVManager::terminalId = entry.terminalId;
    ZVManager::psamId = entry.psamId;
    ZVManager::clisn = entry.clisn;
    ZVManager::txdtm = entry.txdtm;
    ZVManager::macHex = entry.macHex;
    ZVManager::syssn = entry.syssn;
    ZVManager::iccData.clear();
    ZVManager::cardSeqNum.clear();
    if (entry.chip) {
        ZVManager::iccData = ZVManager::localCipher.decrypt(entry.iccData);
        ZVManager::cardSeqNum = ZVManager::localCipher.decrypt(entry.cardSeqNum);
    }
    // The ordering program hears of its order when the recovered trade ends.
    if (entry.tradeType == kOrderPayment) {
        ZVManager::orderNo = entry.orderNo;
        ZVManager::callbackUrl = entry.callbackUrl;
    }
    // An approved chip trade is settled as soon as the card accepts it: one
    // left merely answered never had the card's confirmation.
    s_reversalOwed = entry.state == TradeJournal::State::ReversalSent ||
                     (entry.chip && entry.state == TradeJournal::State::Answered);
    qCInfo(lcSale) << "trade of" << entry.txdtm << "put back for settling, state"
                   << TradeJournal::stateName(entry.state);
}
