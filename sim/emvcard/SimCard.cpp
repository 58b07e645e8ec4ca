/*
 * Simulates an EMV contact card for tests. The constructor turns a profile into applications, PSE
 * directory records, a fixed GET PROCESSING OPTIONS answer and SFI records, then works out the
 * static data and, when offline data authentication is set, fills certificate placeholders from
 * the test PKI. transmit sends each command through answer, or first through a T=0 layer that
 * hands out data in chunks via GET RESPONSE, and logs the exchange. Selection, the transaction
 * counter, PIN tries and the GENERATE AC count carry over between commands until powerOn or a new
 * SELECT resets part of them. Profile fault entries, keyed by command, replace the normal answer
 * with fixed bytes.
 */
#include "SimCard.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace emvsim {

namespace {

// Reads a profile key as a hex tag number, so "9F10" gives 0x9F10; std::stoul throws on text that
// is not hex.
std::uint32_t tagNumber(const std::string &text)
{
    return std::uint32_t(std::stoul(text, nullptr, 16));
}

std::string hexKey(const Bytes &b)
{
    return toHex(b);
}

// Orders cryptogram types so generateAc can cap a request at the profile's decision; any byte
// other than 0x00 and 0x80 ranks 2.
int rank(std::uint8_t type)
{
    return type == 0x00 ? 0 : type == 0x80 ? 1 : 2; // AAC < ARQC < TC
}

// Any word other than "aac" or "arqc", including the default "tc", gives 0x40.
std::uint8_t typeFromWord(const std::string &word)
{
    return word == "aac" ? 0x00 : word == "arqc" ? 0x80 : 0x40;
}

} // namespace

// Only a pointer to the PKI is kept, so it must outlive the card: generateAc and
// internalAuthenticate sign through it after construction.
SimCard::SimCard(const CardProfile &profile, const TestPki &pki)
    : m_pki(&pki)
{
    personalise(profile, pki);
}

void SimCard::personalise(const CardProfile &profile, const TestPki &pki)
{
    m_atr = hex(profile.value("card", "atr", "3B6800000073C84013009000"));
    m_pse = profile.value("card", "pse", "yes") == "yes";
    m_oda = profile.value("card", "oda", "none");
    // Counters are read as hex, so the default "0010" makes the ATC 16; pin_tries and
    // t0_data_with_61 are decimal.
    m_atc = unsigned(std::stoul(profile.value("card", "atc", "0010"), nullptr, 16));
    m_lastOnlineAtc =
        unsigned(std::stoul(profile.value("card", "last_online_atc", "000E"), nullptr, 16));
    m_pin = profile.value("card", "pin", "1234");
    m_pinTries = std::stoi(profile.value("card", "pin_tries", "3"));
    m_decision = profile.value("card", "decision", "tc");
    m_gacFormat = profile.value("card", "gac_format", "80");
    m_cardKey = hex(profile.value("card", "card_key", "00112233445566778899AABBCCDDEEFF"));
    m_iad = hex(profile.value("card", "iad", "07010103A00000"));
    // No default: when empty, generateAc hashes the PDOL data the terminal actually sent.
    m_signedPdolData = hex(profile.value("card", "cda_pdol_data"));
    m_t0 = profile.value("card", "t0", "no") == "yes";
    m_t0DataWith61 = std::stoul(profile.value("card", "t0_data_with_61", "0"));

    // Record sections are set aside rather than built in the profile loop, because records holding
    // @ placeholders can only be finished once the static data and certificates exist.
    std::vector<const CardProfile::Section *> recordSections;
    for (const auto &section : profile.sections()) {
        if (section.name == "app") {
            App app;
            for (const auto &[k, v] : section.lines) {
                if (k == "aid")
                    app.aid = hex(v);
                else if (k == "label")
                    app.label = v;
                else if (k == "priority")
                    app.priority = hex(v).empty() ? 0 : hex(v)[0];
                else if (k == "preferred_name")
                    app.preferredName = v;
                else if (k == "blocked")
                    app.blocked = v == "yes";
            }
            // Each [app] section adds one application, and this order is the order SELECT searches
            // and the generated PSE lists them.
            m_apps.push_back(app);
        } else if (section.name == "fci") {
            // Every fci line becomes a TLV appended to the A5 template of every application's FCI.
            for (const auto &[k, v] : section.lines)
                append(m_fciExtra, tlv(tagNumber(k), hex(v)));
        } else if (section.name == "fault") {
            for (const auto &[k, v] : section.lines)
                m_faults[k] = v;
        } else if (section.name == "pse") {
            for (const auto &[k, v] : section.lines) {
                // A key "record_2" stores PSE record 2; readRecord serves these only for SFI 1.
                if (k.rfind("record_", 0) == 0)
                    m_pseRecords[std::stoi(k.substr(7))] = hex(v);
            }
        } else if (section.name.rfind("record ", 0) == 0) {
            recordSections.push_back(&section);
        }
    }
    if (m_apps.empty()) {
        m_error = "profile has no application";
        return;
    }
    // With no PSE records in the profile, record 1 is generated: a 70 template holding one 61
    // entry per application.
    if (m_pseRecords.empty()) {
        Bytes entries;
        for (const App &app : m_apps) {
            Bytes entry = tlv(0x4F, app.aid);
            append(entry, tlv(0x50, Bytes(app.label.begin(), app.label.end())));
            if (!app.preferredName.empty())
                append(entry,
                       tlv(0x9F12, Bytes(app.preferredName.begin(), app.preferredName.end())));
            if (app.priority)
                append(entry, tlv(0x87, {app.priority}));
            append(entries, tlv(0x61, entry));
        }
        m_pseRecords[1] = tlv(0x70, entries);
    }

    // GET PROCESSING OPTIONS answer.
    Bytes gpo;
    Bytes aip, afl;
    const CardProfile::Section *gpoSection = nullptr;
    for (const auto &s : profile.sections())
        if (s.name == "gpo")
            gpoSection = &s;
    if (!gpoSection) {
        m_error = "profile has no [gpo]";
        return;
    }
    // Each key other than "format" becomes a TLV of the format 77 answer and an entry in m_data;
    // keys 82 and 94 are also kept for format 80 and for the AFL walk below.
    for (const auto &[k, v] : gpoSection->lines) {
        if (k == "format")
            continue;
        const Bytes value = hex(v);
        if (k == "82")
            aip = value;
        if (k == "94")
            afl = value;
        append(gpo, tlv(tagNumber(k), value));
        m_data[tagNumber(k)] = value;
    }
    // Format 80 carries only the AIP followed by the AFL, untagged; other [gpo] objects are left
    // out of the answer but stay in m_data.
    if (profile.value("gpo", "format", "77") == "80") {
        Bytes body = aip;
        append(body, afl);
        m_gpoResponse = tlv(0x80, body);
    } else {
        m_gpoResponse = tlv(0x77, gpo);
    }

    // Records without certificate data first: they make up the static data.
    auto position = [](const std::string &name) {
        // A section named "record 1 3" yields SFI 1, record 3.
        std::istringstream in(name.substr(7));
        int sfi = 0, number = 0;
        in >> sfi >> number;
        return std::make_pair(sfi, number);
    };
    // fills is still empty, so any record with an @ value comes back incomplete and waits for the
    // second pass.
    std::map<std::string, Bytes> fills;
    std::vector<const CardProfile::Section *> pending;
    for (const auto *section : recordSections) {
        bool complete = true;
        Bytes rec = buildRecord(section->lines, fills, complete);
        if (complete)
            m_records[position(section->name)] = rec;
        else
            pending.push_back(section);
    }
    // Each 4-byte AFL entry gives the SFI in the top five bits of byte 0, the first record in byte
    // 1 and, in byte 3, how many records from there are signed; entry 08 01 03 02 adds records 1
    // and 2 of SFI 1.
    for (std::size_t i = 0; i + 3 < afl.size(); i += 4) {
        const int sfi = afl[i] >> 3;
        for (int n = afl[i + 1]; n < afl[i + 1] + afl[i + 3]; ++n) {
            const Bytes rec = record(sfi, n);
            std::vector<SimObject> outer;
            // The issuer signs no record of SFI 11-30 that is not a 70 template.
            const bool isTemplate =
                readObjects(rec, outer) && outer.size() == 1 && outer[0].tag == 0x70;
            // SFI 1 to 10 add the template's contents without the 70 tag and length; higher SFIs
            // add the whole record, and only when it is a single 70 template.
            if (sfi <= 10 && isTemplate)
                append(m_staticData, outer[0].value);
            else if (sfi <= 10 || isTemplate)
                append(m_staticData, rec);
        }
    }
    // m_data so far holds only the GPO objects and the first-pass records, so a tag 9F4A that
    // appears only in a deferred record does not add the AIP.
    if (m_data.count(0x9F4A))
        append(m_staticData, aip);

    if (m_oda != "none") {
        const Bytes pan = valueOf(0x5A);
        std::string digits = toHex(pan);
        // Digits end at the first F of the padding; PAN 4761739001010010 gives issuer id 476173FF
        // and pan10 4761739001010010FFFF.
        digits.erase(std::find(digits.begin(), digits.end(), 'F'), digits.end());
        Bytes issuerId = hex((digits.substr(0, 6) + "FFFFFFFF").substr(0, 8));
        Bytes pan10 = hex((digits + std::string(20, 'F')).substr(0, 20));
        const Bytes expiry = hex(profile.value("card", "cert_expiry", "1249"));
        const Certificate issuer = pki.issuerCertificate(issuerId, expiry, hex("000001"));
        // These keys are the @ names a record value may use.
        fills["@ca_index"] = {TestPki::kCaIndex};
        fills["@issuer_cert"] = issuer.certificate;
        fills["@issuer_remainder"] = issuer.remainder;
        fills["@issuer_exponent"] = issuer.exponent;
        // Only "sda" takes the signed static data path; "dda", "cda" and any other word get an ICC
        // certificate that covers m_staticData.
        if (m_oda == "sda") {
            fills["@ssad"] = pki.signedStaticData(hex("DAC1"), m_staticData);
        } else {
            const Certificate icc = pki.iccCertificate(pan10, expiry, hex("000002"), m_staticData);
            fills["@icc_cert"] = icc.certificate;
            fills["@icc_remainder"] = icc.remainder;
            fills["@icc_exponent"] = icc.exponent;
        }
    }
    // Deferred records are stored only now, after m_staticData was fixed, so their contents never
    // enter the static data; a placeholder still unknown is left out of the record and sets
    // m_error.
    for (const auto *section : pending) {
        bool complete = true;
        m_records[position(section->name)] = buildRecord(section->lines, fills, complete);
        if (!complete)
            m_error = "unfilled value in [" + section->name + "]";
    }
}

// Builds a 70 template from the lines in order and records every value in m_data, a later section
// overwriting the same tag; complete becomes false, never true again, on an @ name absent from
// fills.
Bytes SimCard::buildRecord(const CardProfile::Lines &lines,
                           const std::map<std::string, Bytes> &fills, bool &complete)
{
    Bytes body;
    for (const auto &[k, v] : lines) {
        // A "raw" line makes the whole record that hex verbatim, dropping every other line, though
        // values from lines before it are already in m_data.
        if (k == "raw")
            return hex(v);
        Bytes value;
        if (!v.empty() && v[0] == '@') {
            const auto it = fills.find(v);
            if (it == fills.end()) {
                complete = false;
                continue;
            }
            if (it->second.empty())
                continue; // e.g. no remainder: the object is left out
            value = it->second;
        } else {
            value = hex(v);
        }
        m_data[tagNumber(k)] = value;
        append(body, tlv(tagNumber(k), value));
    }
    return tlv(0x70, body);
}

Bytes SimCard::record(int sfi, int number) const
{
    const auto it = m_records.find({sfi, number});
    return it == m_records.end() ? Bytes{} : it->second;
}

Bytes SimCard::valueOf(std::uint32_t tag) const
{
    const auto it = m_data.find(tag);
    return it == m_data.end() ? Bytes{} : it->second;
}

// Only selection and the GENERATE AC count are reset; ATC, PIN tries, the blocked flag, pending
// T=0 data and the log carry over.
void SimCard::powerOn()
{
    m_selected = Selected::None;
    m_app = -1;
    m_gacCount = 0;
}

// response is written only when the key has an entry, which is then decoded as hex.
bool SimCard::fault(const std::string &key, Bytes &response) const
{
    const auto it = m_faults.find(key);
    if (it == m_faults.end())
        return false;
    response = hex(it->second);
    return true;
}

Bytes SimCard::transmit(const Bytes &command)
{
    // The log holds what the terminal sees, after T=0 chunking.
    Bytes response = m_t0 ? t0Answer(command) : answer(command);
    m_log.push_back({command, response});
    return response;
}

// GET RESPONSE is served from data parked by the previous command; any other command discards that
// data first. A case 4 command has Lc, data and one Le byte, so its length is 6 + Lc.
Bytes SimCard::t0Answer(const Bytes &c)
{
    if (c.size() == 5 && c[0] == 0x00 && c[1] == 0xC0)
        return getResponse(c[4]);
    m_pending.clear();
    const Bytes r = answer(c);
    const std::uint16_t status = std::uint16_t(r[r.size() - 2] << 8 | r.back());
    Bytes data(r.begin(), r.end() - 2);
    const bool case4 = c.size() > 5 && c.size() == 6u + c[4];
    const bool warning = (status >> 8) == 0x62 || (status >> 8) == 0x63;
    // With a 62xx or 63xx warning only the status goes out and the data waits for GET RESPONSE.
    if (case4 && warning) {
        m_pending = data;
        return sw(status);
    }
    // Returns the first m_t0DataWith61 bytes and 61xx with the rest; 40 data bytes and a setting
    // of 0 give 61 28, and 256 pending bytes give 61 00.
    if (case4 && status == 0x9000 && data.size() > m_t0DataWith61) {
        Bytes out(data.begin(), data.begin() + std::ptrdiff_t(m_t0DataWith61));
        m_pending.assign(data.begin() + std::ptrdiff_t(m_t0DataWith61), data.end());
        append(out, sw(std::uint16_t(0x6100 | (m_pending.size() & 0xFF))));
        return out;
    }
    // A case 2 command with Le 0 that has data under 256 bytes is told the exact length with 6Cxx,
    // so the terminal repeats it with that Le.
    if (c.size() == 5 && c[4] == 0x00 && !data.empty() && data.size() < 256)
        return sw(std::uint16_t(0x6C00 | data.size()));
    return r;
}

// Le 0 stands for 256. An Le above what is pending consumes nothing and answers 6Cxx with the
// amount left; with 40 pending, Le 10 returns 16 bytes and 61 18.
Bytes SimCard::getResponse(std::uint8_t le)
{
    Bytes r;
    if (fault("GETRESPONSE", r))
        return r;
    if (m_pending.empty())
        return sw(0x6985);
    const std::size_t wanted = le == 0 ? 256 : le;
    if (wanted > m_pending.size())
        return sw(std::uint16_t(0x6C00 | m_pending.size()));
    r.assign(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(wanted));
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(wanted));
    append(r,
           m_pending.empty() ? sw(0x9000) : sw(std::uint16_t(0x6100 | (m_pending.size() & 0xFF))));
    return r;
}

// Commands longer than 5 bytes take byte 4 as Lc and ignore any trailing Le; a 5-byte command
// carries no data.
Bytes SimCard::answer(const Bytes &c)
{
    if (c.size() < 4)
        return sw(0x6700);
    Bytes data;
    if (c.size() > 5) {
        const std::size_t lc = c[4];
        if (c.size() < 5 + lc)
            return sw(0x6700);
        data.assign(c.begin() + 5, c.begin() + 5 + std::ptrdiff_t(lc));
    }
    const std::uint8_t cla = c[0], ins = c[1], p1 = c[2], p2 = c[3];
    // Class 84 or 04 is handled as an issuer script command whatever its INS: it is recorded, may
    // hit fault "SCRIPT n" with n counting from 1, and INS 1E or 18 sets or clears the blocked
    // flag that makes generateAc give AAC.
    if (cla == 0x84 || (cla == 0x04)) {
        m_scriptCommands.push_back(c);
        Bytes r;
        if (fault("SCRIPT " + std::to_string(m_scriptCommands.size()), r))
            return r;
        if (ins == 0x1E)
            m_blocked = true;
        else if (ins == 0x18)
            m_blocked = false;
        return sw(0x9000);
    }
    if (cla == 0x00 && ins == 0xA4)
        return select(c);
    if (cla == 0x00 && ins == 0xB2)
        return readRecord(p1, p2);
    if (cla == 0x80 && ins == 0xA8)
        return getProcessingOptions(data);
    if (cla == 0x80 && ins == 0xAE)
        return generateAc(p1, data);
    if (cla == 0x00 && ins == 0x88)
        return internalAuthenticate(data);
    if (cla == 0x80 && ins == 0xCA)
        return getData(p1, p2);
    if (cla == 0x00 && ins == 0x20)
        return verify(data);
    if (cla == 0x00 && ins == 0x82) {
        m_externalAuth = data;
        Bytes r;
        return fault("EXTAUTH", r) ? r : sw(0x9000);
    }
    // Eight challenge bytes come from the same counter that dynamic signatures use, so a challenge
    // changes the next signed data.
    if (cla == 0x00 && ins == 0x84) {
        Bytes r(8);
        for (auto &b : r)
            b = std::uint8_t(++m_dynamicCounter * 37);
        append(r, sw(0x9000));
        return r;
    }
    return sw(0x6D00);
}

// The A5 template holds label, then priority and preferred name when set, then the profile's extra
// FCI objects.
Bytes SimCard::fci(const App &app) const
{
    Bytes a5 = tlv(0x50, Bytes(app.label.begin(), app.label.end()));
    if (app.priority)
        append(a5, tlv(0x87, {app.priority}));
    if (!app.preferredName.empty())
        append(a5, tlv(0x9F12, Bytes(app.preferredName.begin(), app.preferredName.end())));
    append(a5, m_fciExtra);
    Bytes body = tlv(0x84, app.aid);
    append(body, tlv(0xA5, a5));
    return tlv(0x6F, body);
}

// Only selection by name (P1 04) is served; the name is Lc bytes, clipped to what the command
// holds, and P2 low bits 02 ask for the next occurrence.
Bytes SimCard::select(const Bytes &c)
{
    if (c.size() < 5 || c[2] != 0x04)
        return sw(0x6A86);
    const Bytes name(c.begin() + 5,
                     c.begin() + 5 + std::min<std::ptrdiff_t>(c[4], std::ptrdiff_t(c.size()) - 5));
    const bool next = (c[3] & 0x03) == 0x02;
    const std::string pse = "1PAY.SYS.DDF01";
    Bytes r;
    // The PSE name must match exactly, and selecting it leaves m_app and m_lastSelectName
    // unchanged.
    if (name == Bytes(pse.begin(), pse.end())) {
        if (fault("SELECT PSE", r))
            return r;
        if (!m_pse)
            return sw(0x6A82);
        m_selected = Selected::Pse;
        Bytes body = tlv(0x84, name);
        append(body, tlv(0xA5, tlv(0x88, {0x01})));
        r = tlv(0x6F, body);
        append(r, sw(0x9000));
        return r;
    }
    if (fault((next ? "SELECT_NEXT " : "SELECT ") + hexKey(name), r))
        return r;
    int from = 0;
    // Next occurrence continues after the current application, and only when the name equals the
    // one last used to select an application.
    if (next) {
        if (name != m_lastSelectName || m_app < 0)
            return sw(0x6A82);
        from = m_app + 1;
    }
    for (int i = from; i < int(m_apps.size()); ++i) {
        const Bytes &aid = m_apps[std::size_t(i)].aid;
        // The name matches any AID it is a prefix of, so a partial AID selects the first remaining
        // application that starts with it.
        if (name.size() > aid.size() || !std::equal(name.begin(), name.end(), aid.begin()))
            continue;
        m_selected = Selected::App;
        m_app = i;
        m_lastSelectName = name;
        m_gacCount = 0;
        r = fci(m_apps[std::size_t(i)]);
        // A blocked application still returns its FCI, with status 6283.
        append(r, sw(m_apps[std::size_t(i)].blocked ? 0x6283 : 0x9000));
        return r;
    }
    return sw(0x6A82);
}

Bytes SimCard::readRecord(std::uint8_t p1, std::uint8_t p2)
{
    // P2 low bits must be 100 and P1 a nonzero record number; P2 0x0C reads SFI 1. The fault is
    // checked before the selection state.
    if ((p2 & 0x07) != 0x04 || p1 == 0)
        return sw(0x6A86);
    const int sfi = p2 >> 3;
    Bytes r;
    if (fault("READ " + std::to_string(sfi) + " " + std::to_string(p1), r))
        return r;
    if (m_selected == Selected::Pse) {
        const auto it = m_pseRecords.find(p1);
        if (sfi != 1 || it == m_pseRecords.end())
            return sw(0x6A83);
        r = it->second;
    } else if (m_selected == Selected::App) {
        r = record(sfi, p1);
        if (r.empty())
            return sw(0x6A83);
    } else {
        return sw(0x6985);
    }
    append(r, sw(0x9000));
    return r;
}

Bytes SimCard::getProcessingOptions(const Bytes &data)
{
    Bytes r;
    if (fault("GPO", r))
        return r;
    // The data must start with 83 and parse as exactly one object; its value is kept as the PDOL
    // data that CDA hashes.
    if (m_selected != Selected::App || data.size() < 2 || data[0] != 0x83)
        return sw(0x6985);
    std::vector<SimObject> objects;
    if (!readObjects(data, objects) || objects.size() != 1)
        return sw(0x6A80);
    m_pdolData = objects[0].value;
    r = m_gpoResponse;
    append(r, sw(0x9000));
    return r;
}

// Walks the CDOL stored under cdolTag, adding up lengths to find where 9F37 sits in the command
// data; CDOL 9F02 06 9F37 04 takes bytes 6 to 9. Empty when the tag is absent or the data is too
// short.
Bytes SimCard::unpredictableNumber(std::uint32_t cdolTag, const Bytes &data) const
{
    std::vector<std::pair<std::uint32_t, std::size_t>> dol;
    readDol(valueOf(cdolTag), dol);
    std::size_t offset = 0;
    for (const auto &[tag, length] : dol) {
        if (tag == 0x9F37 && offset + length <= data.size())
            return Bytes(data.begin() + std::ptrdiff_t(offset),
                         data.begin() + std::ptrdiff_t(offset + length));
        offset += length;
    }
    return {};
}

Bytes SimCard::generateAc(std::uint8_t p1, const Bytes &data)
{
    // The fault is looked up before the state check and the count, so a faulted call leaves the
    // count as it was.
    const bool first = m_gacCount == 0;
    Bytes r;
    if (fault(first ? "GAC1" : "GAC2", r))
        return r;
    if (m_selected != Selected::App || m_gacCount >= 2)
        return sw(0x6985);
    // The count rises before the P1 check, so a rejected C0 request still uses one of the two
    // calls.
    ++m_gacCount;
    const std::uint8_t requested = p1 & 0xC0;
    if (requested == 0xC0)
        return sw(0x6A86);
    const bool cda = (p1 & 0x10) != 0;
    std::uint8_t granted = requested;
    if (first) {
        ++m_atc;
        const std::uint8_t most = typeFromWord(m_decision);
        // A first call is capped at the profile decision: a TC request with decision "arqc" gets
        // 0x80, while an AAC request stays AAC.
        if (rank(most) < rank(granted))
            granted = most;
        m_cdol1Data = data;
    } else if (granted == 0x80) {
        granted = 0x00; // no second ARQC
    }
    if (m_blocked)
        granted = 0x00;
    std::uint8_t cid = granted;
    Bytes forced;
    // A forced CID changes only the byte returned and fed into the cryptogram, not the granted
    // type worked out above.
    if (fault(first ? "GAC1_CID" : "GAC2_CID", forced) && !forced.empty())
        cid = forced[0];
    const Bytes atc = {std::uint8_t(m_atc >> 8), std::uint8_t(m_atc)};
    Bytes macInput = m_cardKey;
    macInput.push_back(cid);
    append(macInput, data);
    append(macInput, atc);
    // The cryptogram is the first 8 bytes of SHA-1 over card key, CID, command data and ATC.
    Bytes ac = sha1Of(macInput);
    ac.resize(8);

    // CDA needs P1 bit 10, a CID other than AAC and oda "cda"; the signed hash covers PDOL data,
    // CDOL1 data, the second call's data and the returned objects, in that order.
    if (cda && (cid & 0xC0) != 0x00 && m_oda == "cda") {
        Bytes objects = tlv(0x9F27, {cid});
        append(objects, tlv(0x9F36, atc));
        append(objects, tlv(0x9F10, m_iad));
        Bytes hashed = m_signedPdolData.empty() ? m_pdolData : m_signedPdolData;
        append(hashed, m_cdol1Data);
        if (!first)
            append(hashed, data);
        append(hashed, objects);
        ++m_dynamicCounter;
        Bytes iccDynamic = {0x08};
        // The 8 bytes repeat the counter's low four bytes twice, least significant first.
        for (int i = 0; i < 8; ++i)
            iccDynamic.push_back(std::uint8_t(m_dynamicCounter >> ((i % 4) * 8)));
        iccDynamic.push_back(cid);
        append(iccDynamic, ac);
        append(iccDynamic, sha1Of(hashed));
        const Bytes un = unpredictableNumber(first ? 0x8C : 0x8D, data);
        const Bytes signature = m_pki->signedDynamicData(iccDynamic, un);
        Bytes body = tlv(0x9F27, {cid});
        append(body, tlv(0x9F36, atc));
        append(body, tlv(0x9F4B, signature));
        append(body, tlv(0x9F10, m_iad));
        r = tlv(0x77, body);
    } else if (m_gacFormat == "77") {
        Bytes body = tlv(0x9F27, {cid});
        append(body, tlv(0x9F36, atc));
        append(body, tlv(0x9F26, ac));
        append(body, tlv(0x9F10, m_iad));
        r = tlv(0x77, body);
    } else {
        Bytes body = {cid};
        append(body, atc);
        append(body, ac);
        append(body, m_iad);
        r = tlv(0x80, body);
    }
    append(r, sw(0x9000));
    return r;
}

// Only dda or cda cards answer; the dynamic data is length 4 and the counter big-endian, and the
// terminal's data goes into the signature's hash as sent.
Bytes SimCard::internalAuthenticate(const Bytes &data)
{
    Bytes r;
    if (fault("INTAUTH", r))
        return r;
    if (m_selected != Selected::App || (m_oda != "dda" && m_oda != "cda"))
        return sw(0x6985);
    ++m_dynamicCounter;
    const Bytes iccDynamic = {0x04, std::uint8_t(m_dynamicCounter >> 24),
                              std::uint8_t(m_dynamicCounter >> 16),
                              std::uint8_t(m_dynamicCounter >> 8), std::uint8_t(m_dynamicCounter)};
    r = tlv(0x80, m_pki->signedDynamicData(iccDynamic, data));
    append(r, sw(0x9000));
    return r;
}

Bytes SimCard::getData(std::uint8_t p1, std::uint8_t p2)
{
    const std::uint32_t tag = std::uint32_t(p1) << 8 | p2;
    Bytes r;
    char key[20];
    // P1 P2 form the tag, so 9F 36 checks fault "GETDATA 9F36".
    std::snprintf(key, sizeof key, "GETDATA %04X", unsigned(tag));
    if (fault(key, r))
        return r;
    Bytes value;
    if (tag == 0x9F36)
        value = {std::uint8_t(m_atc >> 8), std::uint8_t(m_atc)};
    else if (tag == 0x9F13)
        value = {std::uint8_t(m_lastOnlineAtc >> 8), std::uint8_t(m_lastOnlineAtc)};
    else if (tag == 0x9F17)
        value = {std::uint8_t(m_pinTries)};
    else
        return sw(0x6A88);
    r = tlv(tag, value);
    append(r, sw(0x9000));
    return r;
}

Bytes SimCard::verify(const Bytes &data)
{
    if (m_pinTries <= 0)
        return sw(0x6983);
    // ISO 9564 format 2: 2N, digits, F padding.
    if (data.size() != 8 || (data[0] >> 4) != 0x2)
        return sw(0x6A80);
    // A block 24 12 34 FF FF FF FF FF gives n 4 and digits "1234".
    const std::size_t n = data[0] & 0x0F;
    std::string digits = toHex(Bytes(data.begin() + 1, data.end())).substr(0, n);
    if (digits == m_pin) {
        // Success sets tries to 3 whatever the profile started with.
        m_pinTries = 3;
        return sw(0x9000);
    }
    --m_pinTries;
    // Each failure answers 63Cx with the tries left; at zero it answers 6983, and later VERIFY
    // commands get 6983 at once.
    return m_pinTries == 0 ? sw(0x6983) : sw(std::uint16_t(0x63C0 | m_pinTries));
}

} // namespace emvsim
