/*
 * Builds two in-memory byte images: "kernel.app", made of fixed 670-byte records, and "ca.pk",
 * made of fixed 288-byte records. Each record starts zero-filled and gets its fields at fixed
 * offsets, through put for hex text and putText for raw characters. commonRecord supplies the
 * bytes that the general record and each application record share. shippedKernelApp then adds the
 * general floor limit to the first record and appends one record per kApps row, overriding
 * per-application fields. shippedCaPk appends one record per kCaKeys row, with no header record.
 */
#include "ShippedFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace emv {

namespace {

// Size of every kernel.app record; with 15 application rows the file is 16 × 670 = 10720 bytes.
constexpr std::size_t kRecord = 670;

// Expects hex digits only and turns each pair into one byte; a lone last digit is dropped, so
// "ABC" gives the single byte 0xAB, and empty text gives an empty vector.
std::vector<std::uint8_t> hex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    // Clearing bit 0x20 folds lower-case letters onto upper-case, so 'a' (0x61) becomes 'A' (0x41)
    // and yields 10.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(std::uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

// The caller must keep offset plus the decoded size inside the record; empty text writes nothing,
// which leaves the zero bytes in place (the empty DDOL row relies on this).
void put(std::vector<std::uint8_t> &rec, std::size_t offset, std::string_view hexText)
{
    const auto bytes = hex(hexText);
    std::copy(bytes.begin(), bytes.end(), rec.begin() + std::ptrdiff_t(offset));
}

// Copies the characters unchanged with no terminator, so "abcd" takes exactly 4 bytes.
void putText(std::vector<std::uint8_t> &rec, std::size_t offset, std::string_view text)
{
    std::memcpy(rec.data() + offset, text.data(), text.size());
}

// Fields shared by the general record and every application record.
std::vector<std::uint8_t> commonRecord()
{
    // Zero-filled so every field not written below reads as zero.
    std::vector<std::uint8_t> rec(kRecord, 0);
    put(rec, 26, "F4F0F0FAAFFE8000010F");
    put(rec, 42,
        "000000002710"
        "000000001388"
        "0000000007D0"
        "B6000000");
    rec[68] = 0x01;
    rec[69] = 0x22;
    put(rec, 70, "60D8C8");
    put(rec, 73, "FF80F01001");
    return rec;
}

// One terminal application; every text field is hex digits, and the AID length byte is derived
// from the digit count.
struct AppRow
{
    std::string_view aid;
    std::uint8_t asi;
    std::string_view currency;
    std::string_view ddol;
    std::string_view tdol;
};

// Most rows use this as their DDOL, but the A00000999901 row uses it as its TDOL and has an empty
// DDOL.
constexpr std::string_view kDdol2 = "9F37049F47018F019F3201";
constexpr std::string_view kTdol = "9F0802";

// The array size must match the row count; each row becomes one record after the general one, in
// this order.
constexpr std::array<AppRow, 15> kApps = {{
    {"A0000000031010", 1, "0840", "9F47018F019F3201", kTdol},
    {"A000000003101003", 1, "0840", kDdol2, kTdol},
    {"A000000003101004", 1, "0840", kDdol2, kTdol},
    {"A000000003101005", 1, "0840", kDdol2, kTdol},
    {"A000000003101006", 1, "0840", kDdol2, kTdol},
    {"A000000003101007", 0, "0840", kDdol2, kTdol},
    {"A0000000999090", 1, "0840", kDdol2, kTdol},
    {"A00000999901", 1, "0840", "", kDdol2},
    {"A0000000041010", 1, "0840", kDdol2, kTdol},
    {"A0000000651010", 1, "0840", kDdol2, kTdol},
    {"A000000025010501", 1, "0840", kDdol2, kTdol},
    {"A122334455", 1, "0840", kDdol2, kTdol},
    {"A0000000031010010203040506070809", 1, "0840", kDdol2, kTdol},
    {"A0000003330101", 1, "0156", kDdol2, kTdol},
    {"FF0000000000000000000000D0000101", 1, "0156", kDdol2, kTdol},
}};

// One CA public key; modulus and checksum are hex text that is decoded into the record.
struct CaRow
{
    std::uint8_t index;
    std::uint8_t exponent;
    // Written through put, so "20211231" becomes the four bytes 20 21 12 31 at offset 272.
    std::string_view expiry; // YYYYMMDD
    std::string_view modulus;
    std::string_view checksum;
};

// Index 0C has no published value available here; its record is left out.
constexpr CaRow kCaKeys[] = {
    {0x02, 0x03, "20211231",
     "A3767ABD1B6AA69D7F3FBF28C092DE9ED1E658BA5F0909AF7A1CCD907373B721"
     "0FDEB16287BA8E78E1529F443976FD27F991EC67D95E5F4E96B127CAB2396A94"
     "D6E45CDA44CA4C4867570D6B07542F8D4BF9FF97975DB9891515E66F525D2B3C"
     "BEB6D662BFB6C3F338E93B02142BFC44173A3764C56AADD202075B26DC2F9F7D"
     "7AE74BD7D00FD05EE430032663D27A57",
     "03BB335A8549A03B87AB089D006F60852E4B8060"},
    {0x03, 0x03, "20211231",
     "B0627DEE87864F9C18C13B9A1F025448BF13C58380C91F4CEBA9F9BCB214FF84"
     "14E9B59D6ABA10F941C7331768F47B2127907D857FA39AAF8CE02045DD01619D"
     "689EE731C551159BE7EB2D51A372FF56B556E5CB2FDE36E23073A44CA215D6C2"
     "6CA68847B388E39520E0026E62294B557D6470440CA0AEFC9438C923AEC9B209"
     "8D6D3A1AF5E8B1DE36F4B53040109D89B77CAFAF70C26C601ABDF59EEC0FDC8A"
     "99089140CD2E817E335175B03B7AA33D",
     "87F0CD7C0E86F38F89A66F8C47071A8B88586F26"},
    {0x04, 0x03, "20211231",
     "BC853E6B5365E89E7EE9317C94B02D0ABB0DBD91C05A224A2554AA29ED9FCB9D"
     "86EB9CCBB322A57811F86188AAC7351C72BD9EF196C5A01ACEF7A4EB0D2AD63D"
     "9E6AC2E7836547CB1595C68BCBAFD0F6728760F3A7CA7B97301B7E0220184EFC"
     "4F653008D93CE098C0D93B45201096D1ADFF4CF1F9FC02AF759DA27CD6DFD6D7"
     "89B099F16F378B6100334E63F3D35F3251A5EC78693731F5233519CDB380F5AB"
     "8C0F02728E91D469ABD0EAE0D93B1CC66CE127B29C7D77441A49D09FCA5D6D97"
     "62FC74C31BB506C8BAE3C79AD6C2578775B95956B5370D1D0519E37906B38473"
     "6233251E8F09AD79DFBE2C6ABFADAC8E4D8624318C27DAF1",
     "F527081CF371DD7E1FD4FA414A665036E0F5E6E5"},
    {0x08, 0x03, "20301231",
     "B61645EDFD5498FB246444037A0FA18C0F101EBD8EFA54573CE6E6A7FBF63ED2"
     "1D66340852B0211CF5EEF6A1CD989F66AF21A8EB19DBD8DBC3706D135363A0D6"
     "83D046304F5A836BC1BC632821AFE7A2F75DA3C50AC74C545A75456220413716"
     "9663CFCC0B06E67E2109EBA41BC67FF20CC8AC80D7B6EE1A95465B3B2657533E"
     "A56D92D539E5064360EA4850FED2D1BF",
     "EE23B616C95C02652AD18860E48787C079E8E85A"},
    {0x09, 0x03, "20301231",
     "EB374DFC5A96B71D2863875EDA2EAFB96B1B439D3ECE0B1826A2672EEEFA7990"
     "286776F8BD989A15141A75C384DFC14FEF9243AAB32707659BE9E4797A247C2F"
     "0B6D99372F384AF62FE23BC54BCDC57A9ACD1D5585C303F201EF4E8B806AFB80"
     "9DB1A3DB1CD112AC884F164A67B99C7D6E5A8A6DF1D3CAE6D7ED3D5BE725B2DE"
     "4ADE23FA679BF4EB15A93D8A6E29C7FFA1A70DE2E54F593D908A3BF9EBBD760B"
     "BFDC8DB8B54497E6C5BE0E4A4DAC29E5",
     "A075306EAB0045BAF72CDD33B3B678779DE1F527"},
    {0x0A, 0x03, "20301231",
     "B2AB1B6E9AC55A75ADFD5BBC34490E53C4C3381F34E60E7FAC21CC2B26DD3446"
     "2B64A6FAE2495ED1DD383B8138BEA100FF9B7A111817E7B9869A9742B19E5C9D"
     "AC56F8B8827F11B05A08ECCF9E8D5E85B0F7CFA644EFF3E9B796688F38E006DE"
     "B21E101C01028903A06023AC5AAB8635F8E307A53AC742BDCE6A283F585F48EF",
     "C88BE6B2417C4F941C9371EA35A377158767E4E3"},
    {0x0B, 0x03, "20301231",
     "CF9FDF46B356378E9AF311B0F981B21A1F22F250FB11F55C958709E3C7241918"
     "293483289EAE688A094C02C344E2999F315A72841F489E24B1BA0056CFAB3B47"
     "9D0E826452375DCDBB67E97EC2AA66F4601D774FEAEF775ACCC621BFEB65FB00"
     "53FC5F392AA5E1D4C41A4DE9FFDFDF1327C4BB874F1F63A599EE3902FE95E729"
     "FD78D4234DC7E6CF1ABABAA3F6DB29B7F05D1D901D2E76A606A8CBFFFFECBD91"
     "8FA2D278BDB43B0434F5D45134BE1C2781D157D501FF43E5F1C470967CD57CE5"
     "3B64D82974C8275937C5D8502A1252A8A5D6088A259B694F98648D9AF2CB0EFD"
     "9D943C69F896D49FA39702162ACB5AF29B90BADE005BC157",
     "BD331F9996A490B33C13441066A09AD3FEB5F66C"},
};

} // namespace

// The general record comes first and differs from commonRecord only by its floor limit at 64.
// Application records follow, so record n (counting from 1) is built from kApps[n-1].
std::vector<std::uint8_t> shippedKernelApp()
{
    std::vector<std::uint8_t> file = commonRecord();
    put(file, 64, "000003E8"); // general floor limit 1000
    for (const AppRow &app : kApps) {
        std::vector<std::uint8_t> rec = commonRecord();
        put(rec, 17, "00001388"); // threshold 5000
        put(rec, 64, "00002710"); // floor limit 10000
        put(rec, 78, app.aid);
        // Byte count of the AID: "A0000000031010" has 14 digits, giving 7; the longest AID, 32
        // digits, gives 16 bytes, which fill 78 to 93 just before this byte.
        rec[94] = std::uint8_t(app.aid.size() / 2);
        put(rec, 95, "008C");
        rec[97] = 0x05;
        put(rec, 98, "001234567890");
        put(rec, 104, "1234");
        putText(rec, 106, "BCTEST 12345678");
        putText(rec, 121, "abcd");
        // The currency goes to three places, two bytes each (136, 139, 142); the text at 144
        // starts right after the last one.
        put(rec, 136, app.currency);
        put(rec, 139, app.currency);
        put(rec, 142, app.currency);
        putText(rec, 144, "83201ICC");
        putText(rec, 152, "NL-GP730");
        // DDOL and TDOL lengths in bytes: kDdol2 has 22 digits, giving 11, and the empty DDOL
        // gives 0. The DDOL area runs from 162 up to the TDOL at 414, which is 252 bytes.
        rec[160] = std::uint8_t(app.ddol.size() / 2);
        rec[161] = std::uint8_t(app.tdol.size() / 2);
        put(rec, 162, app.ddol);
        put(rec, 414, app.tdol);
        rec[666] = app.asi;
        rec[667] = 0x0E;
        file.insert(file.end(), rec.begin(), rec.end());
    }
    return file;
}

// Each key becomes one 288-byte record, in kCaKeys order, with no leading general record.
std::vector<std::uint8_t> shippedCaPk()
{
    std::vector<std::uint8_t> file;
    for (const CaRow &key : kCaKeys) {
        std::vector<std::uint8_t> rec(288, 0);
        const auto modulus = hex(key.modulus);
        // The modulus sits at the record's start. The longest ones here (indexes 04 and 0B) have
        // 496 digits, which is 248 bytes, exactly filling 0 to 247 before the length byte at 248.
        std::memcpy(rec.data(), modulus.data(), modulus.size());
        rec[248] = std::uint8_t(modulus.size());
        rec[251] = key.exponent;
        // Forty hex digits give 20 bytes at 252 to 271, which ends just where the expiry starts at
        // 272. The RID's 5 bytes then take 276 to 280, before the index at 281.
        put(rec, 252, key.checksum);
        put(rec, 272, key.expiry);
        put(rec, 276, "A000000333");
        rec[281] = key.index;
        rec[282] = 0x01;
        rec[283] = 0x01;
        file.insert(file.end(), rec.begin(), rec.end());
    }
    return file;
}

} // namespace emv
