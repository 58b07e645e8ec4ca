// Step 0: card power-on, application selection, final selection and
// GET PROCESSING OPTIONS.
#include "Dol.h"
#include "Kernel.h"
#include "Tlv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace emv {

namespace {

// PSE name sent by selectPse with SELECT by name; as a 14-byte array with no terminating zero, it
// passes to selectCommand as exactly these characters.
constexpr std::uint8_t kPse[] = {'1', 'P', 'A', 'Y', '.', 'S', 'Y',
                                 'S', '.', 'D', 'D', 'F', '0', '1'};
// readDirectory starts the PSE directory at depth 0 and follows a 9D entry only while depth is
// below 2, so at most two levels of DDFs under the PSE are entered and deeper entries are ignored.
constexpr int kMaxDirectoryDepth = 2;
// Caps READ RECORD at record 32 per directory; a card that keeps answering 9000 past that is
// treated as a directory read to its end.
constexpr int kMaxRecordsPerDirectory = 32;

// Status words taken as a successful SELECT by both the AID-list search and final selection; any
// other word ends that AID's search or drops the candidate.
bool selectAccepted(std::uint16_t sw)
{
    return sw == 0x9000 || sw == 0x6283;
}

// The terminal application a card ADF name matches, exactly or as a prefix
// when partial selection is allowed for that application.
const AidEntry *matchAid(const std::vector<AidEntry> &aids, std::span<const std::uint8_t> adf)
{
    // Skips an empty entry, or a card name that is shorter than the entry or longer than 16 bytes.
    // Example: a 7-byte entry and an 8-byte card name whose first 7 bytes equal it match only when
    // partialMatch is set, while an equal 7-byte name matches either way.
    for (const AidEntry &e : aids) {
        if (e.length == 0 || adf.size() < e.length || adf.size() > 16)
            continue;
        if (std::memcmp(e.aid.data(), adf.data(), e.length) != 0)
            continue;
        if (adf.size() == e.length || e.partialMatch)
            return &e;
    }
    // Entries are tried in configured order, so the first match wins; null means the terminal does
    // not accept the card's name.
    return nullptr;
}

// The FCI template 6F with its DF name (84) and proprietary template (A5).
bool parseFci(std::span<const std::uint8_t> data, Tlv &dfName, Tlv &proprietary)
{
    Tlv fci;
    // The whole response must parse as one 6F object whose content is itself well-formed TLV
    // before any child is looked at.
    if (!parseSingle(data, fci) || fci.tag != 0x6F || !wellFormed(fci.value))
        return false;
    TlvReader reader(fci.value);
    Tlv t;
    bool haveName = false, haveA5 = false;
    while (reader.next(t)) {
        // Keeps only the first 84 and the first A5; repeats and all other tags are passed over.
        if (t.tag == 0x84 && !haveName) {
            dfName = t;
            haveName = true;
        } else if (t.tag == 0xA5 && !haveA5) {
            proprietary = t;
            haveA5 = true;
        }
    }
    // Both objects are required, and a reader error at the end rejects the FCI even when both were
    // already found.
    return haveName && haveA5 && !reader.error();
}

} // namespace

// Reached from stepSelect when neither the PSE nor the AID list produced a candidate.
int Kernel::notFoundResult() const
{
    // Option byte 34 bit 02 asks for fallback when no application matches.
    return m_config.option(34, 0x02) ? ResultFallback : ResultError;
}

int Kernel::stepSelect()
{
    std::vector<std::uint8_t> atr;
    const CardIo io = m_card.powerOn(atr);
    note(io);
    // On a power-on failure or an empty ATR, any of bits 01, 02 or 08 of option byte 34 chooses
    // fallback, a wider mask than the no-match case in notFoundResult.
    if (io != CardIo::Ok || atr.empty()) {
        const std::uint8_t b34 = m_config.active()[34];
        return (b34 & 0x0B) != 0 ? ResultFallback : ResultError;
    }
    // Candidates are rebuilt on every selection, so nothing from a previous card remains.
    m_candidates.clear();
    // Option byte 26 bit 80 enables the PSE. A blocked PSE or a card failure ends selection; an
    // unusable PSE just leaves the list empty.
    if (m_config.option(26, 0x80)) {
        bool blocked = false;
        if (selectPse(blocked) < 0 || blocked)
            return ResultError;
    }
    // The AID list is searched only when the PSE is disabled or gave no candidate.
    if (m_candidates.empty() && selectByAidList() < 0)
        return ResultError;
    if (m_candidates.empty())
        return notFoundResult();
    return chooseAndInitiate();
}

int Kernel::selectPse(bool &blocked)
{
    Response r;
    // Returns -1 only when transmission fails; every other problem returns 0 so that stepSelect
    // falls back to the AID list.
    if (transmit(selectCommand(kPse, false), r) < 0)
        return -1;
    // 6A81 sets blocked, which makes stepSelect give up without trying the AID list.
    if (r.sw == 0x6A81) {
        blocked = true;
        return 0;
    }
    Tlv name, a5, sfi;
    // The directory SFI is tag 88 inside A5 and must be one byte from 1 to 10; otherwise the PSE
    // is ignored.
    if (r.sw != 0x9000 || !parseFci(r.data, name, a5) || !findTag(a5.value, 0x88, sfi) ||
        sfi.value.size() != 1 || sfi.value[0] < 1 || sfi.value[0] > 10)
        return 0;
    const int rc = readDirectory(sfi.value[0], 0);
    if (rc < 0)
        return rc;
    // rc 0 also discards candidates already collected from earlier records, so a partly read
    // directory contributes nothing.
    if (rc == 0)
        m_candidates.clear(); // a broken directory: the list of AIDs decides
    return 0;
}

// Reads one directory; returns 1 when it was read to its end, 0 when it is
// unusable and -1 on a card communication failure.
int Kernel::readDirectory(std::uint8_t sfi, int depth)
{
    for (int record = 1; record <= kMaxRecordsPerDirectory; ++record) {
        Response r;
        // READ RECORD puts the record number in P1 and sets P2 to the SFI shifted left 3 with 4 in
        // the low bits; for SFI 1, P2 is 0x0C.
        if (transmit({0x00, 0xB2, std::uint8_t(record), std::uint8_t(sfi << 3 | 4), 0x00}, r) < 0)
            return -1;
        // 6A83 ends the directory normally.
        if (r.sw == 0x6A83)
            return 1;
        Tlv rec;
        // Each record must be a single 70 template with well-formed content; anything else makes
        // the whole directory unusable.
        if (r.sw != 0x9000 || !parseSingle(r.data, rec) || rec.tag != 0x70 ||
            !wellFormed(rec.value))
            return 0;
        TlvReader reader(rec.value);
        Tlv entry;
        while (reader.next(entry)) {
            // Only 61 entries are examined; other objects in the record are skipped.
            if (entry.tag != 0x61)
                continue;
            Tlv adf, ddf;
            // An entry with an ADF name (4F) is an application. One without 4F but with a DDF name
            // (9D) is a nested directory, selected and read recursively.
            if (findTag(entry.value, 0x4F, adf)) {
                addFromDirectoryEntry(entry.value);
            } else if (findTag(entry.value, 0x9D, ddf) && depth < kMaxDirectoryDepth) {
                Response d;
                if (transmit(selectCommand(ddf.value, false), d) < 0)
                    return -1;
                Tlv name, a5, child;
                // A DDF whose FCI lacks a valid SFI is passed over, and reading continues with the
                // next entry.
                if (d.sw == 0x9000 && parseFci(d.data, name, a5) &&
                    findTag(a5.value, 0x88, child) && child.value.size() == 1 &&
                    child.value[0] >= 1 && child.value[0] <= 10) {
                    const int rc = readDirectory(child.value[0], depth + 1);
                    // A failed or unusable child directory ends the parent with the same result,
                    // so the rc 0 handling in selectPse also discards the parent's candidates.
                    if (rc <= 0)
                        return rc;
                }
            }
        }
    }
    // Reached after 32 records without 6A83.
    return 1;
}

void Kernel::addFromDirectoryEntry(std::span<const std::uint8_t> entry)
{
    Tlv adf;
    // Ignores ADF names outside 5..16 bytes or unknown to the terminal; addCandidate matches again
    // to obtain the entry's recordOffset.
    if (findTag(entry, 0x4F, adf) && adf.value.size() >= 5 && adf.value.size() <= 16 &&
        matchAid(m_config.aids(), adf.value))
        addCandidate(adf.value, entry);
}

bool Kernel::addCandidate(std::span<const std::uint8_t> adf, std::span<const std::uint8_t> info)
{
    const AidEntry *aid = matchAid(m_config.aids(), adf);
    // Returns false without adding a candidate when the name is unknown or the list already holds
    // kMaxCandidates; candidates beyond the limit are dropped silently.
    if (!aid || m_candidates.size() >= KernelConfig::kMaxCandidates)
        return false;
    Candidate c;
    c.adfLength = std::uint8_t(adf.size());
    std::copy(adf.begin(), adf.end(), c.adfName.begin());
    Tlv t;
    // Label (50) and preferred name (9F12) are cut to the fixed array sizes; a longer value keeps
    // only its leading bytes.
    if (findTag(info, 0x50, t)) {
        c.labelLength = std::uint8_t(std::min<std::size_t>(t.value.size(), c.label.size()));
        std::copy_n(t.value.begin(), c.labelLength, c.label.begin());
    }
    if (findTag(info, 0x9F12, t)) {
        c.preferredLength =
            std::uint8_t(std::min<std::size_t>(t.value.size(), c.preferredName.size()));
        std::copy_n(t.value.begin(), c.preferredLength, c.preferredName.begin());
    }
    // The priority (87) is taken only when it is exactly one byte long; otherwise the Candidate
    // default stays.
    if (findTag(info, 0x87, t) && t.value.size() == 1)
        c.priority = t.value[0];
    // Links the candidate to the terminal application record that finalSelect loads through
    // loadApplication.
    c.recordOffset = aid->recordOffset;
    m_candidates.push_back(c);
    return true;
}

int Kernel::selectByAidList()
{
    // For each terminal AID the card is asked for its first occurrence and then for next
    // occurrences, with at most kMaxCandidates SELECTs per AID.
    for (const AidEntry &e : m_config.aids()) {
        const std::span<const std::uint8_t> aid(e.aid.data(), e.length);
        bool next = false;
        for (std::size_t round = 0; round < KernelConfig::kMaxCandidates; ++round) {
            Response r;
            if (transmit(selectCommand(aid, next), r) < 0)
                return -1;
            // Any status other than 9000 or 6283 ends the search for this AID.
            if (!selectAccepted(r.sw))
                break;
            Tlv name, a5;
            // A response whose DF name does not begin with the terminal AID, or is longer than it
            // without partialMatch, is skipped, but the search still asks for the next occurrence.
            if (parseFci(r.data, name, a5) && name.value.size() >= e.length &&
                name.value.size() <= 16 &&
                std::memcmp(name.value.data(), e.aid.data(), e.length) == 0 &&
                (name.value.size() == e.length || e.partialMatch)) {
                // Compares length and bytes against names already listed, including names found
                // under earlier AIDs.
                const bool known =
                    std::any_of(m_candidates.begin(), m_candidates.end(), [&](const Candidate &c) {
                        return c.adfLength == name.value.size() &&
                               std::equal(name.value.begin(), name.value.end(), c.adfName.begin());
                    });
                if (known)
                    break; // the card repeats itself: no further occurrence
                addCandidate(name.value, a5.value);
            }
            next = true;
        }
    }
    // Returns 0 even when nothing was found; only a transmit failure gives -1.
    return 0;
}

int Kernel::chooseAndInitiate()
{
    while (!m_candidates.empty()) {
        const bool cardholderSelects = m_config.option(26, 0x40);
        const bool sortAnyway = m_config.option(26, 0x20);
        // Sorting is skipped when the cardholder chooses and option byte 26 bit 20 is clear. Only
        // the low nibble of the priority counts and the sort is stable: priorities 02, 81, 01 in
        // card order become 81, 01, 02.
        if (m_candidates.size() > 1 && !(cardholderSelects && !sortAnyway)) {
            std::stable_sort(m_candidates.begin(), m_candidates.end(),
                             [](const Candidate &a, const Candidate &b) {
                                 return (a.priority & 0x0F) < (b.priority & 0x0F);
                             });
        }
        std::size_t chosen = 0;
        // When cardholder selection is on, a single candidate whose priority has bit 80 set needs
        // confirmation; a message callback returning 0 ends selection with an error.
        if (m_candidates.size() == 1 && (m_candidates[0].priority & 0x80) && cardholderSelects) {
            const Candidate &c = m_candidates[0];
            const std::string label(reinterpret_cast<const char *>(c.label.data()), c.labelLength);
            if (callbacks().message(label, 60) == 0)
                return ResultError;
        } else if (m_candidates.size() > 1 && cardholderSelects && callbacks().selectApplication) {
            std::vector<std::string> labels;
            for (const Candidate &c : m_candidates)
                labels.emplace_back(reinterpret_cast<const char *>(c.label.data()), c.labelLength);
            const int index = callbacks().selectApplication(labels);
            if (index < 0 || std::size_t(index) >= m_candidates.size())
                return ResultError;
            chosen = std::size_t(index);
        }
        // Copied because the erase below may remove the element a reference would point to.
        const Candidate candidate = m_candidates[chosen];
        const int rc = finalSelect(candidate);
        // The rejected candidate is erased and the general options are restored through m_config;
        // the loop then sorts and chooses again among the rest.
        if (rc == 1) { // refused or no longer usable: try the next one
            m_candidates.erase(m_candidates.begin() + std::ptrdiff_t(chosen));
            m_config.restoreGeneralOptions();
            continue;
        }
        return rc;
    }
    // Every candidate was rejected.
    return ResultError;
}

// Returns 0 when the application is initiated, 1 when the candidate must be
// dropped, or a negative result.
int Kernel::finalSelect(const Candidate &candidate)
{
    DataStore &s = store();
    // The store is cleared, and 95 and 9B are re-created at 5 and 2 bytes before any bit is set in
    // them.
    s.clearObjects();
    s.set(0x95, 5, nullptr);
    s.set(0x9B, 2, nullptr);
    m_cardTags.clear();

    Response r;
    const std::span<const std::uint8_t> adf(candidate.adfName.data(), candidate.adfLength);
    if (transmit(selectCommand(adf, false), r) < 0)
        return ResultError;
    // A refused SELECT drops only this candidate, while an FCI that cannot be parsed ends the
    // transaction.
    if (!selectAccepted(r.sw))
        return 1;
    Tlv name, a5;
    if (!parseFci(r.data, name, a5))
        return ResultError;
    if (int rc = s.set(0x84, name.value); rc < 0)
        return rc;
    Tlv t;
    // Copies these FCI items from A5 into the store for later steps and for PDOL data.
    for (std::uint32_t tag : {0x50u, 0x87u, 0x5F2Du, 0x9F11u, 0x9F12u, 0x9F38u, 0x9F4Du}) {
        if (!findTag(a5.value, tag, t))
            continue;
        if (int rc = s.set(tag, t.value); rc < 0)
            return rc;
    }
    std::vector<DolEntry> pdol;
    // The PDOL is parsed here both to reject a malformed one early and to test it for 5F57 below.
    if (findTag(a5.value, 0x9F38, t) && !parseDol(t.value, pdol))
        return ResultError;
    // The issuer code table index (9F11), when present, must be one byte from 1 to 10.
    if (findTag(a5.value, 0x9F11, t) && (t.value.size() != 1 || t.value[0] < 1 || t.value[0] > 10))
        return ResultError;
    if (findTag(a5.value, 0xBF0C, t) && hasDuplicateTags(t.value))
        return ResultError;

    // Transaction type 10 stops after final selection with ResultLogRead, before amounts, random
    // bytes or GET PROCESSING OPTIONS.
    if (m_txn.type == 10)
        return ResultLogRead;
    if (m_txn.amountMode == 1) {
        if (int rc = storeAmounts(); rc < 0)
            return rc;
    }
    std::vector<std::uint8_t> unpredictable;
    // Asks m_card for four random bytes; a shorter answer is padded with zeros to four by the
    // resize below.
    const CardIo io = m_card.randomBytes(4, unpredictable);
    if (io != CardIo::Ok) {
        note(io);
        return ResultError;
    }
    unpredictable.resize(4, 0);
    if (int rc = m_config.loadApplication(candidate.recordOffset, unpredictable); rc < 0)
        return rc;
    // The candidate's own values are written after the application record is loaded. Each set runs
    // only while rc is still 0, so the first failure skips the rest.
    int rc = s.set(0x4F, adf);
    if (rc == 0 && candidate.labelLength)
        rc = s.set(0x50, candidate.labelLength, candidate.label.data());
    if (rc == 0 && candidate.preferredLength)
        rc = s.set(0x9F12, candidate.preferredLength, candidate.preferredName.data());
    if (rc == 0 && candidate.priority)
        rc = s.set(0x87, 1, &candidate.priority);
    const std::uint8_t transactionType = 0x00;
    if (rc == 0)
        rc = s.set(0x9C, 1, &transactionType);
    // Account type 5F57 is set only with option byte 32 bit 80 and a PDOL that asks for it; a host
    // answer of 3 is stored as 02.
    if (rc == 0 && m_config.option(32, 0x80) &&
        std::any_of(pdol.begin(), pdol.end(), [](auto &e) { return e.tag == 0x5F57; })) {
        // Account type: the host's choice position 1 is the default account.
        const std::uint8_t account = std::uint8_t(callbacks().accountType() - 1);
        rc = s.set(0x5F57, 1, &account);
    }
    // The sequence counter is reduced below 100000000, printed as eight decimal digits and packed
    // two digits per byte into 9F41: 123456789 becomes "23456789", stored as 23 45 67 89.
    if (rc == 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u",
                      unsigned(callbacks().nextSequenceCounter() % 100000000u));
        std::uint8_t counter[4];
        hexToPacked(digits, 8, counter, false);
        rc = s.set(0x9F41, 4, counter);
    }
    if (rc < 0)
        return rc;

    Response gpo;
    if (int g = getProcessingOptions(gpo); g < 0)
        return g;
    // 6985 drops this candidate in favour of the next one. Any other non-9000 word gives fallback
    // with option byte 34 bit 04, and an error otherwise.
    if (gpo.sw == 0x6985)
        return 1;
    if (gpo.sw != 0x9000)
        return m_config.option(34, 0x04) ? ResultFallback : ResultError;
    return parseGpoResponse(gpo);
}

int Kernel::storeAmounts()
{
    std::uint32_t authorised = 0, other = 0;
    callbacks().getAmounts(authorised, other);
    // The total of both amounts goes into 81 (4-byte binary) and 9F02 (6-byte numeric, 12 digits),
    // and the other amount into 9F04 and 9F03; a total of 1234 gives 9F02 = 00 00 00 00 12 34.
    const std::uint32_t total = authorised + other;
    std::uint8_t binary[4];
    std::uint8_t numeric[6];
    char digits[16];
    DataStore &s = store();
    numberToBe(total, binary);
    std::snprintf(digits, sizeof digits, "%012u", unsigned(total));
    hexToPacked(digits, 12, numeric, false);
    int rc = s.set(0x81, 4, binary);
    if (rc == 0)
        rc = s.set(0x9F02, 6, numeric);
    numberToBe(other, binary);
    std::snprintf(digits, sizeof digits, "%012u", unsigned(other));
    hexToPacked(digits, 12, numeric, false);
    if (rc == 0)
        rc = s.set(0x9F04, 4, binary);
    if (rc == 0)
        rc = s.set(0x9F03, 6, numeric);
    return rc;
}

int Kernel::getProcessingOptions(Response &response)
{
    std::vector<std::uint8_t> data;
    const auto pdol = store().get(0x9F38);
    // PDOL values are taken from the store, so everything the PDOL names must already be stored,
    // as finalSelect does before calling here.
    if (!buildDolData(store(), pdol, data))
        return ResultError;
    // Lc covers the 83 template around the data: a PDOL asking for more than
    // one command can carry is the card's fault, found before anything is sent.
    if (data.size() + (data.size() >= 128 ? 3 : 2) > 255)
        return ResultError;
    // The data is kept as B6 and in m_pdolSent for use after the command.
    if (int rc = store().set(0xB6, data); rc < 0)
        return rc;
    m_pdolSent = data;
    std::vector<std::uint8_t> cmd = {0x80, 0xA8, 0x00, 0x00};
    // From 128 bytes the 83 length takes the long form 81 nn: 130 bytes give Lc 85 and 83 81 82,
    // while 20 bytes give Lc 16 and 83 14.
    if (data.size() >= 128) {
        cmd.push_back(std::uint8_t(data.size() + 3));
        cmd.insert(cmd.end(), {0x83, 0x81, std::uint8_t(data.size())});
    } else {
        cmd.push_back(std::uint8_t(data.size() + 2));
        cmd.insert(cmd.end(), {0x83, std::uint8_t(data.size())});
    }
    cmd.insert(cmd.end(), data.begin(), data.end());
    // Le 00 asks for the whole response.
    cmd.push_back(0x00);
    if (transmit(cmd, response) < 0)
        return ResultError;
    return 0;
}

int Kernel::parseGpoResponse(const Response &response)
{
    Tlv tmpl;
    if (!parseSingle(response.data, tmpl))
        return ResultError;
    DataStore &s = store();
    if (tmpl.tag == 0x80) {
        const std::size_t n = tmpl.value.size();
        // Format 1 (80) holds two AIP bytes and then AFL entries of four bytes, at least one; 10
        // bytes mean an AIP plus two AFL entries, while 8 bytes are rejected.
        if (n < 6 || (n - 2) % 4 != 0)
            return ResultError;
        int rc = s.set(0x82, tmpl.value.first(2));
        if (rc == 0)
            rc = s.set(0x94, tmpl.value.subspan(2));
        return rc;
    }
    // Format 2 (77) must be well formed with no repeated tags, and must hold a 2-byte AIP and a
    // non-empty AFL in four-byte entries.
    if (tmpl.tag != 0x77 || !wellFormed(tmpl.value) || hasDuplicateTags(tmpl.value))
        return ResultError;
    Tlv aip, afl;
    if (!findTag(tmpl.value, 0x82, aip) || aip.value.size() != 2 ||
        !findTag(tmpl.value, 0x94, afl) || afl.value.empty() || afl.value.size() % 4 != 0)
        return ResultError;
    TlvReader reader(tmpl.value);
    Tlv t;
    while (reader.next(t)) {
        // Terminal-only tags sent by the card are skipped; every other object is stored and listed
        // in m_cardTags as card-provided.
        if (isTerminalOnlyTag(t.tag))
            continue;
        if (int rc = s.set(t.tag, t.value); rc < 0)
            return rc;
        m_cardTags.push_back(t.tag);
    }
    return 0;
}

} // namespace emv
