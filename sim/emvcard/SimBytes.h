#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emvsim {

using Bytes = std::vector<std::uint8_t>;

// Hex text (spaces allowed) to bytes; an odd or invalid digit gives false.
bool fromHex(std::string_view text, Bytes &out);
Bytes hex(std::string_view text); // for literals known to be valid
std::string toHex(const Bytes &data);

// BER-TLV writing, as a card personalisation tool does it.
Bytes encodeTag(std::uint32_t tag);
Bytes encodeLength(std::size_t length);
Bytes tlv(std::uint32_t tag, const Bytes &value);
void append(Bytes &to, const Bytes &from);

// A flat reading of one level of TLV objects (tag, value) for the card's own
// data; false when the data is not well formed.
struct SimObject
{
    std::uint32_t tag;
    Bytes value;
};
bool readObjects(const Bytes &data, std::vector<SimObject> &out);
// Tag and length pairs of a data object list.
bool readDol(const Bytes &dol, std::vector<std::pair<std::uint32_t, std::size_t>> &out);

// Defined beside RsaKey, by the crypto library the build uses.
Bytes sha1Of(const Bytes &data);

} // namespace emvsim
