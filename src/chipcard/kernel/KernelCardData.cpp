// Steps 1 to 3: reading the application data, offline data authentication
// and processing restrictions.
#include "Dol.h"
#include "Kernel.h"
#include "OfflineAuth.h"
#include "Tlv.h"

#include <algorithm>
#include <set>
#include <utility>

namespace emv {

namespace {

// A READ RECORD answer longer than this fails the step.
constexpr std::size_t kMaxRecordData = 256;

bool validDate(std::span<const std::uint8_t> d)
{
    // Accepts only three BCD bytes with month 1-12 and day 1-31. The day is not checked against
    // the month.
    if (d.size() != 3)
        return false;
    for (std::uint8_t b : d) {
        if ((b >> 4) > 9 || (b & 0x0F) > 9)
            return false;
    }
    const int month = (d[1] >> 4) * 10 + (d[1] & 0x0F);
    const int day = (d[2] >> 4) * 10 + (d[2] & 0x0F);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// YYMMDD as YYYYMMDD: two-digit years below 80 are 20YY.
std::uint32_t fullDate(std::span<const std::uint8_t> d)
{
    const int yy = (d[0] >> 4) * 10 + (d[0] & 0x0F);
    const int mm = (d[1] >> 4) * 10 + (d[1] & 0x0F);
    const int dd = (d[2] >> 4) * 10 + (d[2] & 0x0F);
    // For example, 25 12 31 gives 20251231 and 85 01 01 gives 19850101, so dates compare as plain
    // integers.
    return std::uint32_t((yy < 80 ? 2000 + yy : 1900 + yy) * 10000 + mm * 100 + dd);
}

} // namespace

int Kernel::stepReadRecords()
{
    DataStore &s = store();
    const std::vector<std::uint8_t> afl(s.get(0x94).begin(), s.get(0x94).end());
    // The AFL is walked in four-byte entries; a missing or misaligned one is an error.
    if (afl.empty() || afl.size() % 4 != 0)
        return ResultError;
    std::vector<std::uint8_t> staticData;
    std::set<std::pair<int, int>> seen;
    for (std::size_t i = 0; i < afl.size(); i += 4) {
        const int sfi = afl[i] >> 3;
        const int first = afl[i + 1];
        const int last = afl[i + 2];
        const int forOda = afl[i + 3];
        // Entry 08 01 03 02 means SFI 1, records 1 to 3, with the first two used for
        // authentication. SFI 0 or 31, record 0, a reversed range or a count above the range size
        // are rejected.
        if (sfi < 1 || sfi > 30 || first == 0 || first > last || forOda > last - first + 1)
            return ResultError;
        for (int record = first; record <= last; ++record) {
            // A record listed twice across entries is read only once.
            if (!seen.insert({sfi, record}).second)
                continue;
            Response r;
            // P1 is the record number; P2 puts the SFI in the high five bits with 4 in the low
            // three.
            if (transmit({0x00, 0xB2, std::uint8_t(record), std::uint8_t(sfi << 3 | 4), 0x00}, r) <
                0)
                return ResultError;
            if (r.sw != 0x9000 || r.data.size() > kMaxRecordData)
                return ResultError;
            Tlv tmpl;
            const bool isTemplate = parseSingle(r.data, tmpl) && tmpl.tag == 0x70;
            // SFIs 1-10 must hold a well-formed 70 template whose objects go into the store.
            // Higher SFIs only supply authentication data.
            if (sfi <= 10) {
                if (!isTemplate || !wellFormed(tmpl.value))
                    return ResultError;
                TlvReader reader(tmpl.value);
                Tlv t;
                while (reader.next(t)) {
                    // Terminal-only objects are skipped. A card object repeated in any record
                    // aborts with the store's duplicate code.
                    if (isTerminalOnlyTag(t.tag))
                        continue;
                    if (std::find(m_cardTags.begin(), m_cardTags.end(), t.tag) != m_cardTags.end())
                        return DataStore::kDuplicate;
                    if (int rc = s.set(t.tag, t.value); rc < 0)
                        return rc;
                    m_cardTags.push_back(t.tag);
                }
            }
            // The first forOda records feed the static data. For SFI 10 and below that is the
            // template value; above 10 it is the whole answer. A higher-SFI record without a 70
            // template marks authentication unusable instead of failing.
            if (record < first + forOda) {
                if (sfi <= 10)
                    staticData.insert(staticData.end(), tmpl.value.begin(), tmpl.value.end());
                else if (isTemplate)
                    staticData.insert(staticData.end(), r.data.begin(), r.data.end());
                else
                    m_odaUnusable = true;
            }
        }
    }
    if (int rc = s.set(0xB9, staticData); rc < 0)
        return rc;
    // The card must supply 5A, both CDOLs and a valid expiry date. An effective date, if present,
    // must also be valid.
    if (!s.has(0x5A) || !s.has(0x8C) || !s.has(0x8D) || !validDate(s.get(0x5F24)))
        return ResultError;
    if (s.has(0x5F25) && !validDate(s.get(0x5F25)))
        return ResultError;
    return ResultContinue;
}

int Kernel::stepOfflineAuth()
{
    // With amount mode 2, amounts are stored before any authentication.
    if (m_txn.amountMode == 2) {
        if (int rc = storeAmounts(); rc < 0)
            return rc;
    }
    const auto aip = store().get(0x82);
    const auto caps = store().get(0x9F33);
    const std::uint8_t a = aip.size() == 2 ? aip[0] : 0;
    const std::uint8_t c = caps.size() == 3 ? caps[2] : 0;
    // Picks the strongest method both sides support, CDA over DDA over SDA, by matching AIP byte 1
    // against capability byte 3.
    if ((a & 0x01) && (c & 0x08))
        m_oda = OdaMethod::Cda;
    else if ((a & 0x20) && (c & 0x40))
        m_oda = OdaMethod::Dda;
    else if ((a & 0x40) && (c & 0x80))
        m_oda = OdaMethod::Sda;
    else
        m_oda = OdaMethod::None;
    if (m_oda == OdaMethod::None) {
        setBit(0x95, tvr::OdaNotPerformed);
        return ResultContinue;
    }
    // With option byte 30 bit 04 clear the combined signature is checked with
    // the GENERATE AC answer, but unusable authentication data fails it now.
    if (m_oda == OdaMethod::Cda && !m_config.option(30, 0x04) && !m_odaUnusable)
        return ResultContinue;

    // Each stage runs only after the previous one returned Ok. With unusable data, the outcome
    // stays Failed and the method is marked failed.
    OfflineAuth auth(m_config);
    OfflineAuth::Outcome outcome = OfflineAuth::Outcome::Failed;
    if (!m_odaUnusable) {
        outcome = auth.recoverIssuerKey();
        if (outcome == OfflineAuth::Outcome::Ok && m_oda == OdaMethod::Sda)
            outcome = auth.verifyStaticData();
        if (outcome == OfflineAuth::Outcome::Ok && m_oda != OdaMethod::Sda)
            outcome = auth.recoverIccKey();
        if (outcome == OfflineAuth::Outcome::Ok && m_oda == OdaMethod::Dda) {
            // Only a card exchange error aborts the step; a bad signature falls through to the TVR
            // bits.
            if (int rc = internalAuthenticate(auth, outcome); rc < 0)
                return rc;
        }
    }
    if (outcome != OfflineAuth::Outcome::Ok) {
        setBit(0x95, m_oda == OdaMethod::Cda   ? tvr::CdaFailed
                     : m_oda == OdaMethod::Dda ? tvr::DdaFailed
                                               : tvr::SdaFailed);
        // Recording the CDA failure stops generateAc() from requesting the combined signature.
        if (m_oda == OdaMethod::Cda)
            m_cdaFailed = true;
        if (outcome == OfflineAuth::Outcome::DataMissing)
            setBit(0x95, tvr::IccDataMissing);
    }
    // Set whenever a method was chosen and checked, even if it failed.
    setBit(0x9B, tsi::OdaPerformed);
    return ResultContinue;
}

int Kernel::internalAuthenticate(OfflineAuth &auth, OfflineAuth::Outcome &outcome)
{
    // 9F49 is used if present, otherwise B4.
    const std::uint32_t ddolTag = store().has(0x9F49) ? 0x9F49 : 0xB4;
    if (!store().has(ddolTag)) {
        outcome = OfflineAuth::Outcome::DataMissing;
        return 0;
    }
    // A signature made without the terminal's unpredictable number could be
    // replayed from an earlier transaction: such a DDOL fails DDA, and so does
    // one whose data the reader cannot carry.
    outcome = OfflineAuth::Outcome::Failed;
    const auto ddol = store().get(ddolTag);
    std::vector<std::uint8_t> ddolData;
    // The +6 covers header, Lc and Le.
    if (!dolAsksFor(ddol, 0x9F37) || !buildDolData(store(), ddol, ddolData) ||
        ddolData.size() + 6 > kMaxCommandApdu)
        return 0;
    std::vector<std::uint8_t> cmd = {0x00, 0x88, 0x00, 0x00, std::uint8_t(ddolData.size())};
    cmd.insert(cmd.end(), ddolData.begin(), ddolData.end());
    cmd.push_back(0x00);
    Response r;
    // Only an exchange failure returns negative; every other problem leaves the outcome Failed.
    if (transmit(cmd, r) < 0)
        return ResultError;
    Tlv tmpl, sdad;
    if (r.sw != 0x9000 || !parseSingle(r.data, tmpl))
        return 0;
    // A format 80 answer holds the signature directly; a 77 answer must carry it in 9F4B.
    if (tmpl.tag == 0x80)
        outcome = auth.verifyDynamicSignature(tmpl.value, ddolData);
    else if (tmpl.tag == 0x77 && wellFormed(tmpl.value) && findTag(tmpl.value, 0x9F4B, sdad))
        outcome = auth.verifyDynamicSignature(sdad.value, ddolData);
    return 0;
}

int Kernel::stepRestrictions()
{
    DataStore &s = store();
    // A version mismatch is flagged only when both versions are present.
    if (s.has(0x9F08) && s.has(0x9F09) && !std::ranges::equal(s.get(0x9F08), s.get(0x9F09)))
        setBit(0x95, tvr::DifferentVersions);

    if (s.get(0x9F07).size() >= 2) {
        const auto auc = s.get(0x9F07);
        const auto type = s.get(0x9F35);
        const auto addCaps = s.get(0x9F40);
        // ATM means terminal type 14, 15 or 16 with bit 80 in byte 1 of 9F40.
        const bool atm = type.size() == 1 &&
                         (type[0] == 0x14 || type[0] == 0x15 || type[0] == 0x16) &&
                         !addCaps.empty() && (addCaps[0] & 0x80);
        // The base check uses AUC byte 1 mask 02 for ATMs and 01 otherwise. The transaction-type
        // check below runs only if that passes.
        bool allowed = atm ? (auc[0] & 0x02) : (auc[0] & 0x01);
        const auto issuerCountry = s.get(0x5F28);
        const auto terminalCountry = s.get(0x9F1A);
        const auto txType = s.get(0x9C);
        if (allowed && !issuerCountry.empty() && !txType.empty()) {
            const bool domestic = std::ranges::equal(issuerCountry, terminalCountry);
            // Byte 1: 80 domestic cash, 40 international cash, 20 domestic goods,
            // 10 international goods, 08 domestic services, 04 international services;
            // byte 2: 80 domestic cashback, 40 international cashback.
            switch (txType[0]) {
            case 0x00:
                // Type 00 accepts goods or services for the matching region. Types other than 00,
                // 01 and 09 keep the base result.
                allowed = domestic ? (auc[0] & 0x28) : (auc[0] & 0x14);
                break;
            case 0x01:
                allowed = domestic ? (auc[0] & 0x80) : (auc[0] & 0x40);
                break;
            case 0x09:
                allowed = domestic ? (auc[1] & 0x80) : (auc[1] & 0x40);
                break;
            default:
                break;
            }
        }
        if (!allowed)
            setBit(0x95, tvr::ServiceNotAllowed);
    }
    // An invalid or missing date sets neither bit.
    const std::uint32_t today = m_config.today();
    if (validDate(s.get(0x5F25)) && fullDate(s.get(0x5F25)) > today)
        setBit(0x95, tvr::NotYetEffective);
    if (validDate(s.get(0x5F24)) && fullDate(s.get(0x5F24)) < today)
        setBit(0x95, tvr::Expired);
    return ResultContinue;
}

} // namespace emv
