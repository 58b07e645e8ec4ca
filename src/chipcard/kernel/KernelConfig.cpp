/*
 * Loads the terminal configuration from the kernel files and answers lookups against them.
 * configure() reads record 0 of kernel.app as the general option block and indexes every later
 * record as an AID entry. loadApplication() then makes one of those records active and writes its
 * data objects into the store. The CA key, exception, revocation and log lookups each open their
 * file, scan it record by record and close it again, so no file stays open between calls.
 */
#include "KernelConfig.h"

#include "KernelCrypto.h"

#include <cstring>
#include <ctime>

namespace emv {

namespace {
constexpr std::size_t kRecord = KernelFiles::kAppRecordSize;

// Reads the four BCD bytes at `p` as one number, which findCaKey compares with today().
std::uint32_t bcdDate(const std::uint8_t *p)
{
    return std::uint32_t(bcdToNumber(p, 4));
}

// The local calendar time of `t`, thread-safe on both platforms (Windows has
// localtime_s with its arguments the other way round instead of localtime_r).
std::tm localTime(std::time_t t)
{
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}
} // namespace

KernelConfig::KernelConfig(const std::string &overrideDir)
    : m_files(overrideDir)
{}

std::uint32_t KernelConfig::today() const
{
    const std::tm tm = localTime(clock());
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted before packing into
    // year*10000 + month*100 + day, a number whose order matches calendar order.
    return std::uint32_t((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

int KernelConfig::configure()
{
    m_files.fillPathBlock();
    // Cleared first, so a failed configure leaves no AID list behind.
    m_aids.clear();
    if (!openFile(KernelFiles::KernelApp))
        return -1;
    std::vector<std::uint8_t> rec(kRecord);
    if (m_files.read(rec.data(), kRecord) != kRecord)
        return -1;
    // Byte 68 follows the 68-byte block and is kept apart as the general option byte.
    std::memcpy(m_general.data(), rec.data(), kActiveBlockSize);
    m_generalOption = rec[68];
    m_active = m_general;

    const std::size_t fileSize = m_files.size();
    // Record 0 was just read in full, so fileSize is at least kRecord and count cannot go below
    // zero; every further whole record is one application.
    const std::size_t count = fileSize / kRecord - 1;
    // The arena must hold every AID entry (24 bytes each) plus room for all 16 candidates (16 * 68
    // = 1088 bytes); a longer list is refused before the store is sized.
    const std::size_t maxAids =
        (DataStore::kArenaSize - kMaxCandidates * kCandidateEntrySize) / kAidEntrySize;
    if (count > maxAids)
        return -1;
    m_store.reset(count * kAidEntrySize + kMaxCandidates * kCandidateEntrySize);
    for (std::size_t i = 0; i < count; ++i) {
        // The offset is taken before the read so loadApplication can later seek straight back to
        // this record.
        const std::size_t offset = m_files.position();
        if (m_files.read(rec.data(), kRecord) != kRecord)
            break;
        AidEntry e;
        e.length = std::min<std::uint8_t>(rec[94], 16);
        std::memcpy(e.aid.data(), rec.data() + 78, 16);
        // m_active still holds record 0's block here, so the general options decide whether any
        // application may match partially.
        e.partialMatch = (m_active[26] & 0x10) && rec[666] != 0 ? 1 : 0;
        e.recordBytes76 = {rec[76], rec[77]};
        e.recordOffset = std::uint32_t(offset);
        m_aids.push_back(e);
    }
    m_files.close();

    m_callbacks.hexToPacked = emv::hexToPacked;
    m_callbacks.packedToHex = emv::packedToHex;
    m_callbacks.beToNumber = emv::beToNumber;
    m_callbacks.numberToBe = emv::numberToBe;
    m_callbacks.bcdToNumber = emv::bcdToNumber;
    m_callbacks.reserved14 = [] { return 0; };
    m_callbacks.reserved15 = [] {};
    // A short read ends the loop early, and then the entry count no longer equals count.
    return m_aids.size() == count ? 0 : -1;
}

int KernelConfig::loadApplication(std::uint32_t offset,
                                  std::span<const std::uint8_t> unpredictableNumber)
{
    if (!openFile(KernelFiles::KernelApp))
        return -1;
    std::vector<std::uint8_t> rec(kRecord);
    m_files.seek(long(offset), 0);
    const bool complete = m_files.read(rec.data(), kRecord) == kRecord;
    m_files.close();
    if (!complete)
        return -1;
    // From here on option() answers from this application's block, not the general one, until
    // restoreGeneralOptions().
    std::memcpy(m_active.data(), rec.data(), kActiveBlockSize);
    m_generalOption = rec[68];

    const std::tm tm = localTime(clock());
    // Packs a two-digit value as BCD, e.g. 47 gives (4 << 4) | 7 = 0x47.
    auto bcd = [](int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); };
    const std::uint8_t time[3] = {bcd(tm.tm_hour), bcd(tm.tm_min), bcd(tm.tm_sec)};
    const std::uint8_t date[3] = {bcd(tm.tm_year % 100), bcd(tm.tm_mon + 1), bcd(tm.tm_mday)};

    const std::uint8_t *r = rec.data();
    struct Field
    {
        std::uint32_t tag;
        std::size_t offset;
        std::size_t length;
    };
    // Each entry is a tag, its offset in the record and its length; the 9F06 length comes from
    // byte 94 and is capped at 16, as in configure().
    const Field fields[] = {
        {0x9F35, 69, 1},   {0x9F33, 70, 3},
        {0x9F40, 73, 5},   {0x9F06, 78, std::min<std::size_t>(r[94], 16)},
        {0x9F09, 95, 2},   {0x9F39, 97, 1},
        {0x9F1B, 64, 4},   {0x9F01, 98, 6},
        {0x9F15, 104, 2},  {0x9F16, 106, 15},
        {0x9F4E, 121, 15}, {0x5F2A, 136, 2},
        {0x5F36, 138, 1},  {0x9F3C, 139, 2},
        {0x9F3D, 141, 1},  {0x9F1A, 142, 2},
        {0x9F1E, 144, 8},  {0x9F1C, 152, 8},
        {0xDF18, 667, 1},
    };
    // Each set runs only while rc is still 0, so the first store error skips the rest and is
    // returned.
    int rc = m_store.set(0x9F21, 3, time);
    if (rc == 0)
        rc = m_store.set(0x9A, 3, date);
    if (rc == 0)
        rc = m_store.set(0x9F37, unpredictableNumber);
    for (const Field &f : fields) {
        if (rc == 0)
            rc = m_store.set(f.tag, f.length, r + f.offset);
    }
    if (rc == 0 && option(35, 0x01))
        rc = m_store.set(0x9F7B, 6, r + 36);
    // Byte 160 gives the B4 length and byte 161 the B5 length, each capped at 252; 162 + 252 =
    // 414, so the two data areas lie back to back.
    if (rc == 0 && r[160] != 0)
        rc = m_store.set(0xB4, std::min<std::size_t>(r[160], 252), r + 162);
    if (rc == 0 && r[161] != 0)
        rc = m_store.set(0xB5, std::min<std::size_t>(r[161], 252), r + 414);
    if (rc == 0 && option(34, 0x08)) {
        const std::uint8_t category = 0x52;
        rc = m_store.set(0x9F53, 1, &category);
    }
    return rc;
}

std::optional<CaKeyRecord> KernelConfig::findCaKey(std::span<const std::uint8_t> rid,
                                                   std::uint8_t index, bool verifyChecksum,
                                                   bool showErrors)
{
    auto fail = [&](const char *text) -> std::optional<CaKeyRecord> {
        if (showErrors && m_callbacks.message)
            m_callbacks.message(text, 0);
        return std::nullopt;
    };
    if (rid.size() != 5 || !openFile(KernelFiles::CaPk))
        return fail("Special CAPK not Found");
    CaKeyRecord rec{};
    bool found = false;
    // Reads fixed-size records until one has the RID at bytes 276..280 and the index at byte 281;
    // the first such record wins.
    while (m_files.read(rec.data(), rec.size()) == rec.size()) {
        if (std::memcmp(rec.data() + 276, rid.data(), 5) == 0 && rec[281] == index) {
            found = true;
            break;
        }
    }
    m_files.close();
    if (!found)
        return fail("Special CAPK not Found");
    if (bcdDate(rec.data() + 272) < today())
        return fail("Special CAPK Expired");
    // Byte 248 is the modulus length; the modulus occupies bytes 0..247, so 248 is the largest
    // length that fits.
    const std::size_t length = rec[248];
    if (length == 0 || length > 248)
        return fail("Special CAPK is Wrong");
    if (verifyChecksum) {
        Sha1 h;
        // The digest covers the RID and index, then the modulus, then the exponent: one byte when
        // byte 251 is 0x03, otherwise the three bytes 249..251. It must equal the 20 bytes stored
        // at 252.
        h.update(rec.data() + 276, 6);
        h.update(rec.data(), length);
        if (rec[251] == 0x03)
            h.update(rec.data() + 251, 1);
        else
            h.update(rec.data() + 249, 3);
        std::uint8_t digest[kSha1Size];
        h.final(digest);
        if (std::memcmp(digest, rec.data() + 252, kSha1Size) != 0)
            return fail("Special CAPK is Wrong");
    }
    return rec;
}

bool KernelConfig::inExceptionFile(std::span<const std::uint8_t> pan, std::uint8_t sequenceNumber)
{
    // Each record holds up to 10 PAN bytes at 0..9, their count at byte 10 and the sequence number
    // at byte 11; the length must match exactly, not just the prefix.
    if (pan.empty() || pan.size() > 10 || !openFile(KernelFiles::CardBlk))
        return false;
    std::uint8_t rec[KernelFiles::kListRecordSize];
    bool found = false;
    while (!found && m_files.read(rec, sizeof rec) == sizeof rec) {
        found = rec[10] == pan.size() && std::memcmp(rec, pan.data(), pan.size()) == 0 &&
                rec[11] == sequenceNumber;
    }
    m_files.close();
    return found;
}

bool KernelConfig::inRevocationList(std::span<const std::uint8_t> rid, std::uint8_t index,
                                    std::span<const std::uint8_t> serial)
{
    if (rid.size() != 5 || serial.size() != 3 || !openFile(KernelFiles::CertBlk))
        return false;
    // The key is RID (5), index (1) and serial (3) followed by zeros, and the whole record is
    // compared, so a file record matches only if its remaining bytes are zero too.
    std::uint8_t want[KernelFiles::kListRecordSize] = {};
    std::memcpy(want, rid.data(), 5);
    want[5] = index;
    std::memcpy(want + 6, serial.data(), 3);
    std::uint8_t rec[KernelFiles::kListRecordSize];
    bool found = false;
    while (!found && m_files.read(rec, sizeof rec) == sizeof rec)
        found = std::memcmp(rec, want, sizeof want) == 0;
    m_files.close();
    return found;
}

std::uint32_t KernelConfig::loggedAmount(std::span<const std::uint8_t> pan, bool lastOnly)
{
    if (pan.empty() || pan.size() > 10 || !openFile(KernelFiles::EmvLog))
        return 0;
    std::uint8_t rec[KernelFiles::kLogRecordSize];
    std::uint32_t total = 0;
    while (m_files.read(rec, sizeof rec) == sizeof rec) {
        if (rec[10] == pan.size() && std::memcmp(rec, pan.data(), pan.size()) == 0) {
            const std::uint32_t amount = beToNumber(rec + 11);
            // With lastOnly the result is the amount of the last matching record; otherwise all
            // matching amounts are summed, and 0 means no match or no file.
            total = lastOnly ? amount : total + amount;
        }
    }
    m_files.close();
    return total;
}

} // namespace emv
