#include "HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {
enum ItemType { MainItem = 0, GlobalItem = 1, LocalItem = 2 };
enum MainTag { InputTag = 0x8, CollectionTag = 0xA, EndCollectionTag = 0xC };
enum GlobalTag {
    UsagePageTag = 0x0,
    ReportSizeTag = 0x7,
    ReportIdTag = 0x8,
    ReportCountTag = 0x9,
    PushTag = 0xA,
    PopTag = 0xB
};
enum LocalTag { UsageTag = 0x0 };
constexpr std::uint8_t kLongItem = 0xFE;
// Report IDs are one byte on the wire.
constexpr std::uint32_t kLargestReportId = 0xFF;
// The longest input report the caps can hold, in bits: its length plus the ID
// byte must fit 16 bits. Anything longer is refused before it is summed, so
// that no total can wrap around into a plausible length.
constexpr std::uint64_t kLargestReportBits = std::uint64_t(0xFFFF - 1) * 8;

struct Globals
{
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};
} // namespace

bool parseReportDescriptor(const std::uint8_t *data, std::size_t size, KVTHidCaps *caps)
{
    Globals globals;
    std::vector<Globals> stack;
    std::map<std::uint32_t, std::uint64_t> inputBits; // per report ID
    std::uint32_t firstUsage = 0;
    bool firstUsageHasPage = false;
    bool haveUsage = false;
    bool topLevelSeen = false;
    bool numbered = false;
    int depth = 0;
    KVTHidCaps out;

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t prefix = data[pos++];
        if (prefix == kLongItem) {
            // bDataSize, bLongItemTag, then the data: no long item is defined,
            // so it is skipped, but it must lie inside the descriptor.
            if (pos + 2 > size || pos + 2 + data[pos] > size)
                return false;
            pos += 2 + data[pos];
            continue;
        }
        const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + length > size)
            return false;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value |= std::uint32_t(data[pos + i]) << (8 * i);
        pos += length;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == GlobalItem) {
            switch (tag) {
            case UsagePageTag:
                globals.usagePage = value;
                break;
            case ReportSizeTag:
                globals.reportSize = value;
                break;
            case ReportCountTag:
                globals.reportCount = value;
                break;
            case ReportIdTag:
                if (value == 0 || value > kLargestReportId)
                    return false;
                globals.reportId = value;
                numbered = true;
                break;
            case PushTag:
                stack.push_back(globals);
                break;
            case PopTag:
                if (stack.empty())
                    return false;
                globals = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == LocalItem) {
            if (tag == UsageTag && !haveUsage) {
                firstUsage = value;
                firstUsageHasPage = length == 4;
                haveUsage = true;
            }
        } else if (type == MainItem) {
            if (tag == InputTag) {
                // Each factor is at most 32 bits, so the product cannot wrap.
                const std::uint64_t bits = std::uint64_t(globals.reportSize) * globals.reportCount;
                std::uint64_t &total = inputBits[globals.reportId];
                if (bits > kLargestReportBits - total)
                    return false;
                total += bits;
            } else if (tag == CollectionTag) {
                if (depth == 0 && !topLevelSeen) {
                    topLevelSeen = true;
                    // A four-byte usage carries its own usage page.
                    out.usagePage = firstUsageHasPage ? std::uint16_t(firstUsage >> 16)
                                                      : std::uint16_t(globals.usagePage);
                    out.usage = std::uint16_t(firstUsage);
                }
                ++depth;
            } else if (tag == EndCollectionTag) {
                if (depth == 0)
                    return false;
                --depth;
            }
            haveUsage = false;
        }
    }

    std::uint64_t longest = 0;
    for (const auto &[id, bits] : inputBits)
        longest = std::max(longest, (bits + 7) / 8);
    if (longest == 0)
        return false;
    out.inputReportByteLength = std::uint16_t(longest + 1);
    out.numberedReports = numbered;
    *caps = out;
    return true;
}
