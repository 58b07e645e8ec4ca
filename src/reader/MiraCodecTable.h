#pragma once

#include <QtGlobal>

#include <span>

// The reader codec's tables: field names, byte parameters and one row per
// command key with its payload builder and its reply layout.
namespace MiraCodecTable {

enum class Slot : int {
    Amount, // shared by "TradeAmount" (length-prefixed) and "ICTradeAmount" (as is)
    TradeRandom,
    TradeExtra,
    TradeMac,
    TradeTime,
    TradeCurrencyCode,
    IcTradeResponse,
    Envelope,
    Apdu,
    PikAndCheck,
    TekAndCheck,
    MakAndCheck,
    TskAndCheck,
    MacData,
    EmvPassword,
    CustomParamDataLen,
    CustomParamDataOffset,
    CustomParamData,
    ViposTimestamp,
    PublicKeyAid,
    PublicKeyIndex,
    PublicKeyN,
    PublicKeyE,
    Unnamed1620First, // the two fields of 21 16 20 that have no name
    Unnamed1620Second,
    Count
};

struct FieldName
{
    const char *name;
    Slot slot;
    bool fixed; // true: written as is; false: one length byte, then the bytes
};

enum class Param : int {
    TradeMode,
    IcTradeType,
    IcTradeMode,
    EncrptMode,
    ReadEmvDataFlag,
    TmkKeyIndex,
    EMVAppIndex,
    EmvPasswordFlag,
    CustomParamOpFlag,
    CustomParamOpType,
    CustomParamSrc,
    ViposApduType,
    RsaMode,
    Unnamed1620A, // default 3
    Unnamed1620B, // default 0
    Unnamed1620C, // default 0
    Count
};

struct ParamName
{
    const char *name;
    Param param;
};

enum class ItemKind { Param, Const, Field, Offset, Mac };

struct Item
{
    ItemKind kind;
    int value; // Param or Slot index, or the constant byte
};

// How the reply of a key is read. Layouts of commands the terminal never sends
// are not fixed by the reader's documentation; they are read as consecutive
// length-prefixed fields in the order of their names.
enum class Layout { None, PosId, Swipe, ChipVariant0, ChipVariant1, Mac, Prefixed };

struct Row
{
    quint8 packetType;
    quint8 command;
    quint8 subCommand;
    std::span<const Item> payload;
    Layout layout;
    std::span<const char *const> names; // for Layout::Prefixed
};

std::span<const FieldName> fieldNames();
std::span<const ParamName> paramNames();
quint8 paramDefault(Param param);
std::span<const Row> commandRows();

// The last row with this key, or nullptr.
const Row *findRow(quint8 packetType, quint8 command, quint8 subCommand);

} // namespace MiraCodecTable
