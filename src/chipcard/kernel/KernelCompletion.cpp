// Steps 6 and 7: terminal action analysis, the GENERATE AC commands, issuer
// authentication and issuer scripts.
#include "Dol.h"
#include "Kernel.h"
#include "KernelCrypto.h"
#include "OfflineAuth.h"
#include "Tlv.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace emv {

namespace {

// Shared by both script templates for the whole transaction, since m_scriptBytes is reset only in
// start().
constexpr std::size_t kMaxScriptBytes = 128;

std::string panDigits(std::span<const std::uint8_t> packed, bool track2)
{
    std::string digits;
    for (std::uint8_t b : packed) {
        for (int nibble : {b >> 4, b & 0x0F}) {
            // Digits stop at the first F pad nibble, and on track 2 also at the D separator, so 5A
            // and 57 compare as strings. For example, track 2 bytes 12 34 D5 give "1234".
            if (nibble == 0x0F || (track2 && nibble == 0x0D))
                return digits;
            digits += char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
        }
    }
    return digits;
}

int rank(std::uint8_t cryptogramType)
{
    // AAC < ARQC < TC.
    return cryptogramType == 0x00 ? 0 : cryptogramType == 0x80 ? 1 : 2;
}

} // namespace

void Kernel::setArc(const char *arc)
{
    // arc must point to at least two bytes.
    store().set(0x8A, 2, reinterpret_cast<const std::uint8_t *>(arc));
}

bool Kernel::tvrMatches(std::uint32_t iacTag, std::size_t tacOffset, std::uint8_t absent) const
{
    const auto tvrValue = store().get(0x95);
    const auto iac = store().get(iacTag);
    const auto &active = m_config.active();
    for (std::size_t i = 0; i < 5 && i < tvrValue.size(); ++i) {
        // An issuer code that is not exactly 5 bytes becomes absent in every byte: 00 ignores it,
        // while FF matches any set TVR bit.
        const std::uint8_t issuer = iac.size() == 5 ? iac[i] : absent;
        // True as soon as a TVR bit is also set in the issuer code or in the active terminal code
        // at tacOffset.
        if (tvrValue[i] & (issuer | active[tacOffset + i]))
            return true;
    }
    return false;
}

int Kernel::tcHash(std::uint32_t dolTag)
{
    // The hash is computed only when the CDOL asks for 98.
    if (!dolAsksFor(store().get(dolTag), 0x98))
        return 0;
    std::vector<std::uint8_t> tdol(store().get(0x97).begin(), store().get(0x97).end());
    // Without a card TDOL, the default B5 is used only under option 31 bit 02, which also flags
    // the TVR.
    if (!store().has(0x97) && m_config.option(31, 0x02)) {
        tdol.assign(store().get(0xB5).begin(), store().get(0xB5).end());
        setBit(0x95, tvr::DefaultTdolUsed);
    }
    std::vector<std::uint8_t> data;
    if (!buildDolData(store(), tdol, data))
        return ResultError;
    return store().set(0x98, sha1(data.data(), data.size()));
}

int Kernel::stepFirstGenerateAc()
{
    DataStore &s = store();
    Cryptogram requested;
    const std::string pan = panDigits(s.get(0x5A), false);
    const std::string track2 = panDigits(s.get(0x57), true);
    // A track 2 PAN differing from 5A forces an AAC before any code check.
    if (s.has(0x57) && pan != track2) {
        requested = Cryptogram::Aac;
        setArc("Z1");
    } else if (tvrMatches(0x9F0E, 5, 0x00)) {
        requested = Cryptogram::Aac;
        setArc("Z1");
    } else {
        const auto type = s.get(0x9F35);
        const int kind = type.empty() ? 0 : type[0] & 0x0F;
        // Terminal types with low nibble 3 or 6 never request an ARQC. Only under option 30 bit 40
        // can their default check turn TC into AAC.
        if (kind == 3 || kind == 6) {
            if (m_config.option(30, 0x40) && tvrMatches(0x9F0D, 0, 0xFF)) {
                requested = Cryptogram::Aac;
                setArc("Z3");
            } else {
                requested = Cryptogram::Tc;
                setArc(m_config.option(30, 0x40) ? "Y3" : "Y1");
            }
        } else if (tvrMatches(0x9F0F, 10, 0xFF)) {
            requested = Cryptogram::Arqc;
        } else {
            requested = Cryptogram::Tc;
            setArc("Y1");
        }
    }
    Cryptogram returned = requested;
    bool cdaOk = true;
    const int rc = generateAc(requested, false, returned, cdaOk);
    if (rc != 0)
        return rc;
    // The card may downgrade the request. A CDA failure turns TC into a decline and ARQC into
    // decline-offline, so completion asks for an AAC.
    if (returned == Cryptogram::Aac)
        return ResultDeclined;
    if (!cdaOk)
        return returned == Cryptogram::Tc ? ResultDeclined : ResultDeclineOffline;
    return returned == Cryptogram::Tc ? ResultApproved : ResultGoOnline;
}

// Sends one GENERATE AC and checks its answer. Returns 0 or a negative result.
int Kernel::generateAc(Cryptogram requested, bool second, Cryptogram &returned, bool &cdaOk)
{
    DataStore &s = store();
    const std::uint32_t cdolTag = second ? 0x8D : 0x8C;
    if (int rc = tcHash(cdolTag); rc < 0)
        return rc;
    std::vector<std::uint8_t> cdolData;
    // DOL data over 255 bytes cannot fit in Lc.
    if (!buildDolData(s, s.get(cdolTag), cdolData) || cdolData.size() > 255)
        return ResultError;
    if (int rc = s.set(second ? 0xB8 : 0xB7, cdolData); rc < 0)
        return rc;
    // CDA is requested through P1 bit 10, only for TC or ARQC, and only while no CDA failure is
    // recorded.
    const bool cda = m_oda == OdaMethod::Cda && requested != Cryptogram::Aac && !m_cdaFailed;
    // A first-command AAC under CDA means no offline authentication happened.
    if (m_oda == OdaMethod::Cda && requested == Cryptogram::Aac && !second)
        setBit(0x95, tvr::OdaNotPerformed);
    std::uint8_t p1 = std::uint8_t(requested);
    if (cda)
        p1 |= 0x10;
    std::vector<std::uint8_t> cmd = {0x80, 0xAE, p1, 0x00, std::uint8_t(cdolData.size())};
    cmd.insert(cmd.end(), cdolData.begin(), cdolData.end());
    cmd.push_back(0x00);
    (second ? m_cdol2Sent : m_cdol1Sent) = cdolData;
    Response r;
    if (transmit(cmd, r) < 0)
        return ResultError;
    // An 6985 answer to the first command gives fallback only under option 34 bit 08.
    if (r.sw == 0x6985 && !second && m_config.option(34, 0x08))
        return ResultFallback;
    if (r.sw != 0x9000)
        return ResultError;
    setBit(0x9B, tsi::CardRiskPerformed);

    Tlv tmpl;
    if (!parseSingle(r.data, tmpl))
        return ResultError;
    std::uint8_t cid = 0;
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> withoutSignature; // response objects other than 9F4B, in order
    if (tmpl.tag == 0x80) {
        // The answer holds CID 1 byte, ATC 2 and cryptogram 8, then up to 32 bytes of 9F10. An
        // 11-byte value carries no 9F10.
        if (tmpl.value.size() < 11 || tmpl.value.size() > 11 + 32)
            return ResultError;
        cid = tmpl.value[0];
        int rc = s.set(0x9F27, 1, &cid);
        if (rc == 0)
            rc = s.set(0x9F36, tmpl.value.subspan(1, 2));
        if (rc == 0)
            rc = s.set(0x9F26, tmpl.value.subspan(3, 8));
        if (rc == 0 && tmpl.value.size() > 11)
            rc = s.set(0x9F10, tmpl.value.subspan(11));
        if (rc < 0)
            return rc;
    } else if (tmpl.tag == 0x77) {
        if (!wellFormed(tmpl.value) || hasDuplicateTags(tmpl.value))
            return ResultError;
        TlvReader reader(tmpl.value);
        Tlv t;
        bool haveCid = false, haveAtc = false, haveAc = false;
        while (reader.next(t)) {
            // 9F4B is held apart; every other object, terminal-only ones included, goes into the
            // signed data in card order.
            if (t.tag == 0x9F4B) {
                signature.assign(t.value.begin(), t.value.end());
                continue;
            }
            withoutSignature.insert(withoutSignature.end(), t.whole.begin(), t.whole.end());
            if (isTerminalOnlyTag(t.tag))
                continue;
            if (t.tag == 0x9F27) {
                if (t.value.size() != 1)
                    return ResultError;
                cid = t.value[0];
                haveCid = true;
            }
            haveAtc |= t.tag == 0x9F36 && t.value.size() == 2;
            haveAc |= t.tag == 0x9F26 && t.value.size() == 8;
            if (int rc = s.set(t.tag, t.value); rc < 0)
                return rc;
        }
        // A 77 answer needs CID and ATC, plus either a cryptogram or a signature.
        if (!haveCid || !haveAtc || (!haveAc && signature.empty()))
            return ResultError;
    } else {
        return ResultError;
    }
    // Type bits C0 together are invalid.
    if (cid > 0xBF)
        return ResultError;
    const std::uint8_t type = cid & 0xC0;
    if (rank(type) > rank(std::uint8_t(requested)))
        return ResultError;
    returned = Cryptogram(type);
    if (cid & 0x08)
        m_txn.advice = true;
    // Reason code 01 aborts with an error; 02 and 03 only show a message.
    switch (cid & 0x07) {
    case 0x01:
        callbacks().message("\n  Service\n Not allowed\n NOT ACCEPTED", 0);
        return ResultError;
    case 0x02:
        callbacks().message("\n  PIN Try Limit\n    exceeded", 0);
        break;
    case 0x03:
        callbacks().message("\n  Issuer\n authentication\n  failed", 0);
        break;
    default:
        break;
    }

    cdaOk = true;
    if (cda && returned != Cryptogram::Aac) {
        setBit(0x9B, tsi::OdaPerformed);
        OfflineAuth auth(m_config);
        bool ok = !m_cdaFailed && !signature.empty();
        // Without BB in the store, both keys are recovered here first.
        if (ok && !s.has(0xBB))
            ok = auth.recoverIssuerKey() == OfflineAuth::Outcome::Ok &&
                 auth.recoverIccKey() == OfflineAuth::Outcome::Ok;
        if (ok) {
            // Signed data is PDOL data, CDOL1 data, CDOL2 data on the second command, then the
            // response objects without 9F4B.
            std::vector<std::uint8_t> data = m_pdolSent;
            data.insert(data.end(), m_cdol1Sent.begin(), m_cdol1Sent.end());
            if (second)
                data.insert(data.end(), m_cdol2Sent.begin(), m_cdol2Sent.end());
            data.insert(data.end(), withoutSignature.begin(), withoutSignature.end());
            ok = auth.verifyCombined(signature, cid, data) == OfflineAuth::Outcome::Ok;
        }
        if (!ok) {
            setBit(0x95, tvr::CdaFailed);
            m_cdaFailed = true;
            cdaOk = false;
        }
    }
    return 0;
}

void Kernel::runScripts(std::uint8_t templateTag)
{
    // Each script appends five bytes to scriptResults: the result, then the 4-byte 9F18
    // identifier, or zeros if it is missing.
    auto &scripts = templateTag == 0x71 ? m_scripts71 : m_scripts72;
    const std::uint16_t failBit =
        templateTag == 0x71 ? tvr::ScriptFailedBefore : tvr::ScriptFailedAfter;
    for (const auto &script : scripts) {
        std::uint8_t result = 0x00;
        std::uint8_t identifier[4] = {};
        Tlv tmpl;
        const bool parsed = parseSingle(script, tmpl) && wellFormed(tmpl.value);
        Tlv id;
        if (parsed && findTag(tmpl.value, 0x9F18, id) && id.value.size() == 4)
            std::memcpy(identifier, id.value.data(), 4);
        auto record = [&] {
            m_txn.scriptResults.push_back(result);
            m_txn.scriptResults.insert(m_txn.scriptResults.end(), identifier, identifier + 4);
        };
        setBit(0x9B, tsi::ScriptPerformed);
        // Each script adds its value size plus 2 to the shared total. The first script that would
        // pass 128 fails and stops the rest; an unparsable script fails alone and the next is
        // tried. For example, a total of 100 plus a 30-byte script gives 132.
        if (m_scriptBytes + tmpl.value.size() + 2 > kMaxScriptBytes || !parsed) {
            setBit(0x95, failBit);
            record();
            if (parsed)
                break; // over the size limit: no further scripts
            continue;
        }
        m_scriptBytes += tmpl.value.size() + 2;
        TlvReader reader(tmpl.value);
        Tlv t;
        int number = 0;
        // 20 means every command passed. A failure gives 10 plus the failing command's 1-based
        // position, capped at 15.
        result = 0x20;
        while (reader.next(t)) {
            if (t.tag != 0x86)
                continue;
            ++number;
            Response r;
            if (transmit(std::vector<std::uint8_t>(t.value.begin(), t.value.end()), r) < 0) {
                result = std::uint8_t(0x10 | std::min(number, 15));
                break;
            }
            const std::uint8_t sw1 = std::uint8_t(r.sw >> 8);
            // Warnings 62xx and 63xx count as success.
            if (sw1 != 0x90 && sw1 != 0x62 && sw1 != 0x63) {
                result = std::uint8_t(0x10 | std::min(number, 15));
                break;
            }
        }
        if (result != 0x20)
            setBit(0x95, failBit);
        record();
        // A link failure stops the remaining scripts.
        if (m_commFailed || m_cancelled || m_timedOut)
            break;
    }
}

int Kernel::stepCompletion()
{
    DataStore &s = store();
    Cryptogram requested = Cryptogram::Aac;
    const int mode = m_txn.completionMode;
    if (mode == 5) {
        // Mode 5 approves offline only with option 30 bits 20 and 08 both set and no default-code
        // match; otherwise it uses Z3 with an AAC.
        if (m_config.option(30, 0x20) && m_config.option(30, 0x08) &&
            !tvrMatches(0x9F0D, 0, 0xFF)) {
            setArc("Y3");
            requested = Cryptogram::Tc;
        } else {
            setArc("Z3");
        }
    } else if (mode == 4) {
        // Mode 4 always requests an AAC with ARC Z3.
        setArc("Z3");
    } else if (mode == 6) {
        const auto &arc = m_txn.authorisationResponseCode;
        setArc(arc.data());
        TlvReader reader(m_txn.issuerData);
        Tlv t;
        // Script templates are kept whole for runScripts(); every other issuer object goes to the
        // store.
        while (reader.next(t)) {
            if (t.tag == 0x71)
                m_scripts71.emplace_back(t.whole.begin(), t.whole.end());
            else if (t.tag == 0x72)
                m_scripts72.emplace_back(t.whole.begin(), t.whole.end());
            else if (int rc = s.set(t.tag, t.value); rc < 0)
                return rc;
        }
        const auto aip = s.get(0x82);
        // Issuer authentication runs only when AIP byte 1 bit 04 is set and 91 arrived. A length
        // outside 8-16 fails without sending a command.
        if (aip.size() == 2 && (aip[0] & 0x04) && s.has(0x91)) {
            const auto data = s.get(0x91);
            if (data.size() < 8 || data.size() > 16)
                setBit(0x95, tvr::IssuerAuthFailed);
            else {
                std::vector<std::uint8_t> cmd = {0x00, 0x82, 0x00, 0x00, std::uint8_t(data.size())};
                cmd.insert(cmd.end(), data.begin(), data.end());
                Response r;
                if (transmit(cmd, r) < 0)
                    return ResultError;
                if (r.sw != 0x9000)
                    setBit(0x95, tvr::IssuerAuthFailed);
            }
            setBit(0x9B, tsi::IssuerAuthPerformed);
        }
        const std::string code(arc.data(), 2);
        // ARC 00, 10 or 11 approves. 01 or 02 switches to mode 8 and approves only if option 31
        // bit 10 is set and the referral callback returns 0. Any other ARC requests an AAC.
        if (code == "00" || code == "10" || code == "11") {
            requested = Cryptogram::Tc;
        } else if (code == "01" || code == "02") {
            m_txn.completionMode = 8;
            const std::string pan = panDigits(s.get(0x5A), false);
            if (m_config.option(31, 0x10) && callbacks().referral(pan) == 0)
                requested = Cryptogram::Tc;
        }
        // 71 scripts run before the second GENERATE AC.
        runScripts(0x71);
        if (m_commFailed || m_cancelled || m_timedOut)
            return ResultError;
    } else {
        return ResultError;
    }

    Cryptogram returned = requested;
    bool cdaOk = true;
    int rc = generateAc(requested, true, returned, cdaOk);
    // 72 scripts run after it only for modes 6 and 8.
    if (rc == 0 && (m_txn.completionMode == 6 || m_txn.completionMode == 8)) {
        runScripts(0x72);
        if (m_commFailed || m_cancelled || m_timedOut)
            rc = ResultError;
    }
    // Script results are stored under DF31 even when the command failed.
    if (!m_txn.scriptResults.empty())
        s.set(0xDF31, m_txn.scriptResults);
    if (rc != 0)
        return rc;
    // A requested AAC declines whatever the card returns.
    if (requested == Cryptogram::Aac || returned == Cryptogram::Aac)
        return ResultDeclined;
    return cdaOk ? ResultApproved : ResultDeclined;
}

} // namespace emv
