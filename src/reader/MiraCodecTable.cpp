/*
 * Holds the static tables MiraCodec builds and reads frames from: the names accepted by setField
 * and setByteField with their slots, and one row per packet type, command and sub-command. A row's
 * payload is a list of items that MiraCodec::appendPayload writes in order, each a byte parameter,
 * a constant byte, a stored field, the two offset bytes or a MAC over what precedes it; its layout
 * and reply names tell how the reply is read. The lookup functions return views of these arrays,
 * which live for the whole program.
 */
#include "MiraCodecTable.h"

namespace MiraCodecTable {
namespace {

// Two names map to Slot::Amount with opposite fixed flags. Unnamed1620First and Unnamed1620Second
// have no entry, so setField never fills them and 21 16 20 always writes each as a lone 0 length
// byte.
constexpr FieldName kFieldNames[] = {
    {"TradeAmount", Slot::Amount, false},
    {"ICTradeAmount", Slot::Amount, true},
    {"TradeRandom", Slot::TradeRandom, false},
    {"TradeExtra", Slot::TradeExtra, false},
    {"TradeMac", Slot::TradeMac, true},
    {"TradeTime", Slot::TradeTime, true},
    {"TradeCurrencyCode", Slot::TradeCurrencyCode, true},
    {"IcTradeResponse", Slot::IcTradeResponse, true},
    {"Envelope", Slot::Envelope, true},
    {"Apdu", Slot::Apdu, true},
    {"PikAndCheck", Slot::PikAndCheck, false},
    {"TekAndCheck", Slot::TekAndCheck, false},
    {"MakAndCheck", Slot::MakAndCheck, false},
    {"TskAndCheck", Slot::TskAndCheck, false},
    {"MacData", Slot::MacData, true},
    {"EmvPassword", Slot::EmvPassword, false},
    {"CustomParamDataLen", Slot::CustomParamDataLen, true},
    {"CustomParamDataOffset", Slot::CustomParamDataOffset, true},
    {"CustomParamData", Slot::CustomParamData, true},
    {"ViposTimestamp", Slot::ViposTimestamp, true},
    {"PublicKeyAid", Slot::PublicKeyAid, false},
    {"PublicKeyIndex", Slot::PublicKeyIndex, false},
    {"PublicKeyN", Slot::PublicKeyN, true},
    {"PublicKeyE", Slot::PublicKeyE, true},
};

// Parameters are found by name here; the three Unnamed1620 parameters have no name, so they always
// keep the values paramDefault gives them.
constexpr ParamName kParamNames[] = {
    {"TradeMode", Param::TradeMode},
    {"IcTradeType", Param::IcTradeType},
    {"IcTradeMode", Param::IcTradeMode},
    {"EncrptMode", Param::EncrptMode},
    {"ReadEmvDataFlag", Param::ReadEmvDataFlag},
    {"TmkKeyIndex", Param::TmkKeyIndex},
    {"EMVAppIndex", Param::EMVAppIndex},
    {"EmvPasswordFlag", Param::EmvPasswordFlag},
    {"CustomParamOpFlag", Param::CustomParamOpFlag},
    {"CustomParamOpType", Param::CustomParamOpType},
    {"CustomParamSrc", Param::CustomParamSrc},
    {"ViposApduType", Param::ViposApduType},
    {"RsaMode", Param::RsaMode},
};

// Item builders for the payload lists: a byte parameter, a stored field slot or a constant byte.
constexpr Item P(Param p)
{
    return {ItemKind::Param, int(p)};
}
constexpr Item F(Slot s)
{
    return {ItemKind::Field, int(s)};
}
constexpr Item C(int v)
{
    return {ItemKind::Const, v};
}
// Offset and MAC items carry no value; MiraCodec supplies their bytes.
constexpr Item kOffset{ItemKind::Offset, 0};
constexpr Item kMac{ItemKind::Mac, 0};

// The MAC item comes last, so it covers the mode, random, amount and extra bytes before it.
constexpr Item kSwipe[] = {P(Param::TradeMode), F(Slot::TradeRandom), F(Slot::Amount),
                           F(Slot::TradeExtra), kMac};
// Same order, but the stored TradeMac field is written as given, with no length byte.
constexpr Item kSwipeGivenMac[] = {P(Param::TradeMode), F(Slot::TradeRandom), F(Slot::Amount),
                                   F(Slot::TradeExtra), F(Slot::TradeMac)};
// Three length-prefixed key fields, then the key index byte.
constexpr Item kWorkKeys[] = {F(Slot::PikAndCheck), F(Slot::TekAndCheck), F(Slot::MakAndCheck),
                              P(Param::TmkKeyIndex)};
constexpr Item kTransportKey[] = {F(Slot::TskAndCheck)};
constexpr Item kMacData[] = {F(Slot::MacData)};
// Amount uses whatever fixed flag its last setField gave, and a length byte when unset; the
// unnamed parameters write their defaults.
constexpr Item kMagneticTrade[] = {
    F(Slot::Amount),        P(Param::Unnamed1620A),     F(Slot::Unnamed1620First),
    P(Param::Unnamed1620B), F(Slot::Unnamed1620Second), F(Slot::TradeRandom),
    F(Slot::TradeExtra),    P(Param::Unnamed1620C)};
// Two constant zero bytes sit between the amount and the currency code.
constexpr Item kChipTrade[] = {P(Param::IcTradeMode),
                               P(Param::IcTradeType),
                               F(Slot::TradeTime),
                               F(Slot::Amount),
                               C(0x00),
                               C(0x00),
                               F(Slot::TradeCurrencyCode)};
constexpr Item kEmvApp[] = {P(Param::EMVAppIndex)};
constexpr Item kEmvPassword[] = {P(Param::EmvPasswordFlag), F(Slot::EmvPassword)};
constexpr Item kIssuerResponse[] = {F(Slot::IcTradeResponse)};
constexpr Item kCardState[] = {P(Param::EncrptMode)};
constexpr Item kApdu[] = {F(Slot::Apdu)};
// Here the length field precedes the offset; in kCustomBlockWrite and kCustomBlockRead the offset
// comes first.
constexpr Item kCustomWrite[] = {P(Param::CustomParamOpFlag),    P(Param::CustomParamOpType),
                                 P(Param::CustomParamSrc),       F(Slot::CustomParamDataLen),
                                 F(Slot::CustomParamDataOffset), F(Slot::CustomParamData)};
constexpr Item kCustomBlockWrite[] = {P(Param::CustomParamSrc), F(Slot::CustomParamDataOffset),
                                      F(Slot::CustomParamDataLen), F(Slot::CustomParamData)};
constexpr Item kCustomBlockRead[] = {P(Param::CustomParamSrc), F(Slot::CustomParamDataOffset),
                                     F(Slot::CustomParamDataLen)};
// A constant byte is written between the flag and the trade time.
constexpr Item kEmvData[] = {P(Param::ReadEmvDataFlag), C(0x05), F(Slot::TradeTime)};
constexpr Item kVipos[] = {P(Param::ViposApduType), F(Slot::ViposTimestamp), F(Slot::Apdu)};
constexpr Item kPublicKey[] = {P(Param::RsaMode), F(Slot::PublicKeyAid), F(Slot::PublicKeyIndex),
                               F(Slot::PublicKeyN), F(Slot::PublicKeyE)};
// Two offset bytes, then the envelope as is.
constexpr Item kKeyChunk[] = {kOffset, F(Slot::Envelope)};

// Reply field names, read in this order by the Prefixed layout of the rows that name them.
constexpr const char *kCardNo[] = {"CardNo"};
constexpr const char *kDeviceInfo[] = {
    "BootLoaderVersion", "FirmwareVersion", "HardwareVersion",   "BatteryLevel",
    "IsCharging",        "IsUsbConnected",  "IsSupportedTrack1", "IsSupportedTrack2",
    "IsSupportedTrack3", "EncrptyMode",     "IsUpagradeWorkKey"};
constexpr const char *kKsns[] = {"UID", "TrackKsn", "EmvKsn", "PinKsn"};
constexpr const char *kMagnetic[] = {"Magic1",        "Magic2",      "Magic3",    "TrackKsn",
                                     "PinKsn",        "MagicRandom", "PinRandom", "PsamNO",
                                     "MagicOrigData", "VPOS",        "CardNoE"};
constexpr const char *kCardStateReply[] = {"HasCard", "KSN", "Atr"};
constexpr const char *kApduReply[] = {"ApduResult", "ApduLen", "ApduEncrpt"};
constexpr const char *kCustomData[] = {"CustomParamData"};
constexpr const char *kEmvDataReply[] = {"EmvData"};
constexpr const char *kApduOnly[] = {"Apdu"};

// Rows with an empty payload span build a frame with no payload, 10 bytes long.
constexpr std::span<const Item> none{};
constexpr std::span<const char *const> noNames{};

// Each key appears once here; a later row repeating a key would take over, since findRow searches
// from the end.
const Row kRows[] = {
    {0x21, 0x10, 0x00, none, Layout::PosId, noNames},
    {0x21, 0x10, 0x10, kSwipe, Layout::Swipe, noNames},
    {0x22, 0x10, 0x10, none, Layout::Swipe, noNames},
    {0x21, 0x10, 0x11, kSwipeGivenMac, Layout::None, noNames},
    {0x22, 0x10, 0x11, none, Layout::None, noNames},
    {0x21, 0x10, 0x30, none, Layout::None, noNames},
    {0x22, 0x10, 0x30, none, Layout::None, noNames},
    {0x21, 0x10, 0x40, none, Layout::Prefixed, kCardNo},
    {0x22, 0x10, 0x40, none, Layout::Prefixed, kCardNo},
    {0x21, 0x10, 0xF0, kWorkKeys, Layout::None, noNames},
    {0x21, 0x10, 0xF1, kTransportKey, Layout::None, noNames},
    {0x21, 0x11, 0x10, kMacData, Layout::Mac, noNames},
    {0x21, 0x11, 0x11, kMacData, Layout::Mac, noNames},
    {0x21, 0x11, 0x12, kMacData, Layout::Mac, noNames},
    {0x21, 0x11, 0x30, none, Layout::Prefixed, kDeviceInfo},
    {0x21, 0x11, 0x40, none, Layout::Prefixed, kKsns},
    {0x21, 0x11, 0x50, none, Layout::None, noNames},
    {0x21, 0x16, 0x20, kMagneticTrade, Layout::Prefixed, kMagnetic},
    {0x21, 0x16, 0x30, kChipTrade, Layout::ChipVariant0, noNames},
    {0x22, 0x16, 0x30, none, Layout::ChipVariant0, noNames},
    {0x21, 0x16, 0x31, kEmvApp, Layout::ChipVariant0, noNames},
    {0x21, 0x16, 0x32, kEmvPassword, Layout::ChipVariant0, noNames},
    {0x21, 0x16, 0x40, kIssuerResponse, Layout::ChipVariant1, noNames},
    {0x22, 0x16, 0x40, kIssuerResponse, Layout::ChipVariant1, noNames},
    {0x21, 0x16, 0x50, none, Layout::None, noNames},
    {0x21, 0x16, 0x60, kCardState, Layout::Prefixed, kCardStateReply},
    {0x22, 0x16, 0x60, none, Layout::Prefixed, kCardStateReply},
    {0x21, 0x16, 0x70, kApdu, Layout::Prefixed, kApduReply},
    {0x21, 0x16, 0x80, none, Layout::None, noNames},
    {0x21, 0x16, 0x90, kCustomWrite, Layout::None, noNames},
    {0x21, 0x16, 0x91, kCustomWrite, Layout::None, noNames},
    {0x21, 0x16, 0xA0, kCustomBlockWrite, Layout::None, noNames},
    {0x21, 0x16, 0xA1, kCustomBlockRead, Layout::Prefixed, kCustomData},
    {0x21, 0x16, 0xB0, kEmvData, Layout::Prefixed, kEmvDataReply},
    {0x21, 0x16, 0xC0, kVipos, Layout::Prefixed, kApduOnly},
    {0x21, 0x16, 0xD0, kPublicKey, Layout::None, noNames},
    {0x21, 0x40, 0x00, kKeyChunk, Layout::None, noNames},
    {0x21, 0x40, 0x10, none, Layout::None, noNames},
};

} // namespace

std::span<const FieldName> fieldNames()
{
    return kFieldNames;
}

std::span<const ParamName> paramNames()
{
    return kParamNames;
}

// Only Unnamed1620A defaults to 3; every other parameter resets to 0.
quint8 paramDefault(Param param)
{
    return param == Param::Unnamed1620A ? 3 : 0;
}

std::span<const Row> commandRows()
{
    return kRows;
}

// Linear search from the last row backwards, so among rows with the same key the later one wins.
const Row *findRow(quint8 packetType, quint8 command, quint8 subCommand)
{
    for (auto it = std::rbegin(kRows); it != std::rend(kRows); ++it) {
        if (it->packetType == packetType && it->command == command && it->subCommand == subCommand)
            return &*it;
    }
    return nullptr;
}

} // namespace MiraCodecTable
