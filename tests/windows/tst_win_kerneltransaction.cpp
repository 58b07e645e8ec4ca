// The EMV kernel built for Windows against the simulated cards: full
// transactions through both GENERATE ACs on SDA, DDA and CDA cards, and
// offline data authentication failing where the card's data is wrong. The
// same cases as the Linux kernel tests, here in plain C++ and with libgcrypt
// under both the kernel and the cards.
#include "CheckLog.h"
#include "PlainKernelHarness.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace emv;

namespace {

// Every check in this file reports here, and main returns its finish() as the exit status.
CheckLog g_log;

std::string hexOf(const std::uint8_t *data, std::size_t size)
{
    return emvsim::toHex(emvsim::Bytes(data, data + size));
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// One row per card profile and issuer answer: the expected kernel result, the ODA method, and the
// hex P1 of each GENERATE AC.
struct FullCase
{
    const char *profile;
    const char *arc;
    int result;
    OdaMethod oda;
    const char *firstP1;
    const char *secondP1;
};

// The issuer approves ("00") or declines ("05"); a CDA card is asked for its
// combined signature in both GENERATE ACs, unless the second asks for an AAC.
const FullCase kFullCases[] = {
    {"sda", "00", ResultApproved, OdaMethod::Sda, "80", "40"},
    {"sda", "05", ResultDeclined, OdaMethod::Sda, "80", "00"},
    {"dda", "00", ResultApproved, OdaMethod::Dda, "80", "40"},
    {"dda", "05", ResultDeclined, OdaMethod::Dda, "80", "00"},
    {"cda", "00", ResultApproved, OdaMethod::Cda, "90", "50"},
    {"cda", "05", ResultDeclined, OdaMethod::Cda, "90", "00"},
};

void fullTransaction(const FullCase &c)
{
    const std::string name = std::string(c.profile) + " with ARC " + c.arc + ": ";
    PlainKernelHarness h(c.profile);
    Kernel &k = h.build();
    // Stops early if the card was not personalised or the kernel configuration returned nonzero,
    // since every later check depends on both.
    if (!g_log.check(h.card->ok(), name + "card personalised " + h.card->error()) ||
        !g_log.equal(h.configured, 0, name + "kernel configured"))
        return;
    // The amount 2500 later appears in the ICC data as 9F02 with value 000000002500.
    k.setAmount(2500);

    const int started = k.start();
    // On any result other than going online, the transcript is printed to help read the failure.
    if (!g_log.equal(started, ResultGoOnline, name + "first GENERATE AC goes online")) {
        std::printf("%s", h.transcript().c_str());
        return;
    }
    g_log.check(k.odaMethod() == c.oda, name + "authentication method");
    g_log.check(!k.tvrBit(tvr::SdaFailed) && !k.tvrBit(tvr::DdaFailed) &&
                    !k.tvrBit(tvr::CdaFailed) && !k.tvrBit(tvr::OdaNotPerformed),
                name + "offline data authentication passed");
    g_log.check(k.tsiBit(tsi::OdaPerformed), name + "authentication performed");
    g_log.check(k.tvrBit(tvr::OnlinePinEntered), name + "online PIN entered");
    g_log.equal(h.value(0x9F34), "420300", name + "CVM results");
    g_log.equal(h.device->pinEntries, 1, name + "one PIN entry");
    g_log.equal(hexOf(k.pinBlock().data(), 8), "123456789ABCDEF0", name + "PIN block");
    // Commands are hex strings, so characters 4 and 5 are P1, following CLA 80 and INS AE.
    const auto gac1 = h.commandsStartingWith("80AE");
    if (g_log.equal(std::int64_t(gac1.size()), 1, name + "one first GENERATE AC"))
        g_log.equal(gac1[0].substr(4, 2), c.firstP1, name + "first GENERATE AC P1");
    // After the first GENERATE AC, no 8A tag is in the store yet.
    g_log.check(!k.store().has(0x8A), name + "no ARC for an ARQC");
    g_log.equal(k.track2Text(), "6212345678901234D3012201123456789F", name + "track 2");
    g_log.equal(k.panSequenceNumber(), "001", name + "PAN sequence number");
    const std::string icc = hexOf(k.iccData().data(), k.iccData().size());
    g_log.check(icc.rfind("8202", 0) == 0 && contains(icc, "9F2701") && contains(icc, "9F2608") &&
                    contains(icc, "9F0206000000002500"),
                name + "ICC data holds AIP, CID, cryptogram and amount: " + icc);

    // The response code travels as two ASCII characters.
    const std::string arc = hexOf(reinterpret_cast<const std::uint8_t *>(c.arc), 2);
    // Tag 8A carries the ARC; tag 91 carries ten bytes, eight fixed ones followed by the ARC, and
    // these are expected back in EXTERNAL AUTHENTICATE with Lc 0A.
    const emvsim::Bytes answer = emvsim::hex("8A02" + arc + "910A1122334455667788" + arc);
    g_log.equal(k.onlineResult(answer.data(), answer.size()), c.result, name + "result");
    std::size_t externalAuth = 0;
    for (const std::string &cmd : h.commands())
        if (cmd.rfind("008200000A1122334455667788", 0) == 0)
            ++externalAuth;
    g_log.equal(std::int64_t(externalAuth), 1, name + "one EXTERNAL AUTHENTICATE");
    g_log.check(k.tsiBit(tsi::IssuerAuthPerformed) && !k.tvrBit(tvr::IssuerAuthFailed),
                name + "issuer authentication passed");
    const auto gacs = h.commandsStartingWith("80AE");
    if (g_log.equal(std::int64_t(gacs.size()), 2, name + "two GENERATE ACs"))
        g_log.equal(gacs[1].substr(4, 2), c.secondP1, name + "second GENERATE AC P1");
    g_log.equal(h.value(0x8A), arc, name + "ARC stored");
    g_log.check(!k.tvrBit(tvr::CdaFailed), name + "combined signature checked");
    g_log.equal(k.transaction().result, c.result, name + "transaction record");
    // The transaction has already finished, so a repeated answer must return ResultError.
    g_log.equal(k.onlineResult(answer.data(), answer.size()), ResultError,
                name + "a late second answer finds nothing waiting");
}

// failBit is the one TVR failure bit expected to be set, or 0 for none; missing is the expected
// ICC-data-missing bit; an empty message is not checked.
struct OdaCase
{
    const char *name;
    const char *profile;
    std::string edits;
    std::uint16_t failBit;
    bool missing;
    const char *message;
};

const std::vector<OdaCase> &odaCases()
{
    static const std::vector<OdaCase> cases = {
        {"SDA good", "sda", "", 0, false, ""},
        {"SDA signature of random bytes", "sda", "record 2 2/93 = " + std::string(240, '5'),
         tvr::SdaFailed, false, ""},
        {"issuer certificate of the wrong length", "sda",
         "record 2 1/90 = 00112233445566778899AABBCCDDEEFF", tvr::SdaFailed, false, ""},
        {"unknown CA key index", "sda", "record 2 1/8F = 05", tvr::SdaFailed, false,
         "Special CAPK not Found"},
        {"issuer certificate missing", "sda", "record 2 1/90 = -", tvr::SdaFailed, true, ""},
        {"DDA good", "dda", "", 0, false, ""},
        {"DDA refused by the card", "dda", "fault/INTAUTH = 6985", tvr::DdaFailed, false, ""},
        {"DDA ICC certificate of the wrong length", "dda", "record 2 2/9F46 = 0011", tvr::DdaFailed,
         false, ""},
        {"CDA ICC certificate broken", "cda", "record 2 2/9F46 = " + std::string(240, '3'),
         tvr::CdaFailed, false, ""},
    };
    return cases;
}

void offlineDataAuthentication(const OdaCase &c)
{
    const std::string name = std::string(c.name) + ": ";
    PlainKernelHarness h(c.profile);
    // Edits are applied before build() in each case.
    h.edit(c.edits);
    Kernel &k = h.build();
    if (!g_log.check(h.card->ok(), name + "card personalised " + h.card->error()))
        return;
    const int r = k.start();
    // Either result counts as normal; a bad result prints the transcript, but the remaining checks
    // still run.
    if (!g_log.check(r == ResultGoOnline || r == ResultDeclined, name + "start() ends normally"))
        std::printf("%s", h.transcript().c_str());
    // Exactly the expected bit among the three must be set; a failBit of 0 matches none of them.
    for (std::uint16_t bit : {tvr::SdaFailed, tvr::DdaFailed, tvr::CdaFailed})
        g_log.equal(k.tvrBit(bit), bit == c.failBit,
                    name + "TVR failure bit " + std::to_string(bit));
    g_log.equal(k.tvrBit(tvr::IccDataMissing), c.missing, name + "ICC data missing");
    // Authentication must count as performed even when it fails.
    g_log.check(k.tsiBit(tsi::OdaPerformed) && !k.tvrBit(tvr::OdaNotPerformed),
                name + "authentication performed");
    if (*c.message)
        g_log.check(h.saidMessage(c.message), name + "message " + c.message);
}

// A record changed after the issuer signed it fails each method's check.
void staticDataChangedAfterSigning(const char *profile, std::uint16_t failBit)
{
    PlainKernelHarness h(profile);
    Kernel &k = h.build();
    emvsim::Bytes rec = h.card->record(1, 1);
    bool changed = false;
    // Looks for tag 9F07 and sets the second value byte; the i + 4 < size bound keeps rec[i + 4]
    // in range.
    for (std::size_t i = 0; i + 4 < rec.size() && !changed; ++i) {
        if (rec[i] == 0x9F && rec[i + 1] == 0x07) { // AUC FF00 -> FF80
            rec[i + 4] = 0x80;
            changed = true;
        }
    }
    g_log.check(changed, std::string(profile) + ": record 1 1 holds the usage control");
    // The record is replaced after build(), so the kernel reads data that no longer matches what
    // the issuer signed.
    h.card->overwriteRecord(1, 1, rec);
    // The result of start() is not checked; only the failure bit matters here.
    k.start();
    g_log.check(k.tvrBit(failBit), std::string(profile) + ": changed static data fails");
}

} // namespace

int main()
{
    // Each case builds its own harness and kernel, so the cases share no state.
    for (const FullCase &c : kFullCases)
        fullTransaction(c);
    for (const OdaCase &c : odaCases())
        offlineDataAuthentication(c);
    staticDataChangedAfterSigning("sda", tvr::SdaFailed);
    staticDataChangedAfterSigning("dda", tvr::DdaFailed);
    staticDataChangedAfterSigning("cda", tvr::CdaFailed);
    return g_log.finish();
}
