/*
 * Turns a DOL into the data bytes it asks for. Each requested object is read from the DataStore
 * and fitted to the requested length according to its format. dolFormat picks that format from a
 * fixed list of numeric and compressed numeric tags, and every other tag counts as Other.
 */
#include "Dol.h"

#include <algorithm>

namespace emv {

DolFormat dolFormat(std::uint32_t tag)
{
    switch (tag) {
    case 0x9A:
    case 0x9C:
    case 0x5F24:
    case 0x5F25:
    case 0x5F28:
    case 0x5F2A:
    case 0x5F34:
    case 0x5F36:
    case 0x9F02:
    case 0x9F03:
    case 0x9F11:
    case 0x9F15:
    case 0x9F1A:
    case 0x9F21:
    case 0x9F35:
    case 0x9F39:
    case 0x9F3C:
    case 0x9F3D:
    case 0x9F41:
    case 0x9F42:
    case 0x9F44:
    case 0x9F51:
    case 0x9F54:
    case 0x9F57:
    case 0x9F5C:
    case 0x9F73:
    case 0x9F75:
    case 0x9F76:
        return DolFormat::Numeric;
    case 0x5A:
    case 0x9F20:
    case 0x9F62:
        return DolFormat::CompressedNumeric;
    default:
        return DolFormat::Other;
    }
}

bool dolAsksFor(std::span<const std::uint8_t> dol, std::uint32_t tag)
{
    std::vector<DolEntry> entries;
    // A malformed DOL gives false, and so does an entry for the tag with length 0.
    return parseDol(dol, entries) && std::any_of(entries.begin(), entries.end(), [&](auto &e) {
               return e.tag == tag && e.length > 0;
           });
}

bool buildDolData(const DataStore &store, std::span<const std::uint8_t> dol,
                  std::vector<std::uint8_t> &out)
{
    out.clear();
    std::vector<DolEntry> entries;
    if (!parseDol(dol, entries))
        return false;
    for (const DolEntry &e : entries) {
        // Checked before each entry is appended, so out never exceeds 256 bytes; on false, out
        // keeps the entries built so far.
        if (e.length > kMaxDolData - out.size())
            return false;
        const std::size_t start = out.size();
        if (isConstructed(e.tag) || !store.has(e.tag)) {
            out.resize(start + e.length, 0x00);
            continue;
        }
        const auto value = store.get(e.tag);
        switch (dolFormat(e.tag)) {
        case DolFormat::Numeric: {
            out.resize(start + e.length, 0x00);
            const std::size_t n = std::min(value.size(), e.length);
            // Right-justified: the stored bytes 00 00 00 01 23 45 in length 4 keep the last four,
            // 00 01 23 45; in length 8 they get two leading zeros.
            std::copy(value.end() - std::ptrdiff_t(n), value.end(),
                      out.begin() + std::ptrdiff_t(start + e.length - n));
            break;
        }
        case DolFormat::CompressedNumeric: {
            // Filled with FF first, then the value is copied from the left: 5 stored bytes in
            // length 8 end in three FF bytes.
            out.resize(start + e.length, 0xFF);
            const std::size_t n = std::min(value.size(), e.length);
            std::copy(value.begin(), value.begin() + std::ptrdiff_t(n),
                      out.begin() + std::ptrdiff_t(start));
            break;
        }
        case DolFormat::Other: {
            out.resize(start + e.length, 0x00);
            const std::size_t n = std::min(value.size(), e.length);
            std::copy(value.begin(), value.begin() + std::ptrdiff_t(n),
                      out.begin() + std::ptrdiff_t(start));
            break;
        }
        }
    }
    return true;
}

} // namespace emv
