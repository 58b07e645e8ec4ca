/*
 * Verifies the card's offline data authentication by walking an RSA certificate chain.
 * recoverIssuerKey finds a CA key by the RID (first five bytes of 4F) and the index in 8F,
 * recovers the issuer certificate 90 and stores the issuer key under BA. recoverIccKey then
 * recovers certificate 9F46 with BA and stores the card key under BB, both in the CA key record
 * layout. verifyStaticData checks 93 with BA, while verifyDynamicSignature and verifyCombined
 * check signatures with BB, so the recovery steps must run first; a verifier whose key is not in
 * the store returns Failed. All inputs and results pass through m_config.store().
 */
#include "OfflineAuth.h"

#include "KernelCrypto.h"
#include "Tlv.h"

#include <algorithm>
#include <cstring>

namespace emv {

namespace {

std::vector<std::uint8_t> toVector(std::span<const std::uint8_t> s)
{
    return {s.begin(), s.end()};
}

// Header 6A is at byte 0 and the hash sits in the 20 bytes before trailer BC. Bytes 1 to n-22 plus
// the extra parts are hashed; for n = 128, bytes 1..106 are hashed and compared with bytes
// 107..126.
bool hashMatches(std::span<const std::uint8_t> recovered,
                 std::initializer_list<std::span<const std::uint8_t>> extra)
{
    // The hash covers everything between the header byte and the hash itself.
    const std::size_t n = recovered.size();
    Sha1 h;
    h.update(recovered.data() + 1, n - 22);
    for (const auto &part : extra)
        h.update(part.data(), part.size());
    std::uint8_t digest[kSha1Size];
    h.final(digest);
    return std::memcmp(digest, recovered.data() + n - 21, kSha1Size) == 0;
}

// Builds a key record (CA key record layout) from a modulus and exponent.
bool makeKeyRecord(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent,
                   CaKeyRecord &out)
{
    // The modulus is left-aligned from byte 0 with its length at 248, and the exponent is
    // right-aligned to end at byte 251: 01 00 01 fills 249..251, while 03 fills only 251.
    if (modulus.empty() || modulus.size() > 248 || exponent.empty() || exponent.size() > 3)
        return false;
    out.fill(0);
    std::copy(modulus.begin(), modulus.end(), out.begin());
    out[248] = std::uint8_t(modulus.size());
    std::copy(exponent.begin(), exponent.end(),
              out.begin() + 252 - std::ptrdiff_t(exponent.size()));
    return true;
}

// Leading PAN digits of a certificate, right-padded with F nibbles, against the card's PAN.
bool panDigitsMatch(std::span<const std::uint8_t> certDigits, std::span<const std::uint8_t> pan,
                    std::size_t minimumDigits)
{
    // Positions beyond the span read as F, so a short PAN looks padded.
    auto nibble = [](std::span<const std::uint8_t> s, std::size_t i) -> int {
        return (i / 2 < s.size()) ? ((i % 2) == 0 ? s[i / 2] >> 4 : s[i / 2] & 0x0F) : 0x0F;
    };
    // An F starts padding; a later non-F digit, a digit above 9 or any difference from the PAN
    // fails. Certificate 12 34 56 FF against a PAN starting 12 34 56 78 counts 6 digits.
    bool padding = false;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < certDigits.size() * 2; ++i) {
        const int c = nibble(certDigits, i);
        if (c == 0x0F) {
            padding = true;
            continue;
        }
        if (padding || c > 9 || c != nibble(pan, i))
            return false;
        ++digits;
    }
    return digits >= minimumDigits;
}

// The public key modulus of a recovered certificate: its leftmost digits sit in
// the certificate from `offset` on, in a field of `field` bytes; a longer key
// continues in the remainder data object.
OfflineAuth::Outcome assembleModulus(const std::vector<std::uint8_t> &recovered, std::size_t offset,
                                     std::size_t keyLength, std::size_t field,
                                     const std::vector<std::uint8_t> &remainder,
                                     std::vector<std::uint8_t> &modulus)
{
    // Example: with a 128-byte CA key the field is 92 bytes. A 112-byte issuer key then needs a
    // remainder of exactly 20 bytes; none gives DataMissing and any other size gives Failed.
    const auto start = recovered.begin() + std::ptrdiff_t(offset);
    if (keyLength <= field) {
        modulus.assign(start, start + std::ptrdiff_t(keyLength));
        return OfflineAuth::Outcome::Ok;
    }
    if (remainder.size() != keyLength - field)
        return remainder.empty() ? OfflineAuth::Outcome::DataMissing : OfflineAuth::Outcome::Failed;
    modulus.assign(start, start + std::ptrdiff_t(field));
    modulus.insert(modulus.end(), remainder.begin(), remainder.end());
    return OfflineAuth::Outcome::Ok;
}

} // namespace

bool OfflineAuth::keyFromStore(std::uint32_t tag, CaKeyRecord &key) const
{
    const auto value = m_config.store().get(tag);
    // Only a value of exactly the record size is accepted, so a missing BA or BB fails.
    if (value.size() != key.size())
        return false;
    std::copy(value.begin(), value.end(), key.begin());
    return true;
}

bool OfflineAuth::recover(const CaKeyRecord &key, std::span<const std::uint8_t> data,
                          std::uint8_t format, std::vector<std::uint8_t> &out)
{
    // Byte 248 gives the modulus length, which fixes the recovered size. Data must be exactly that
    // long and at least 42 bytes, rsaRecover must return the same count, and header 6A, the format
    // byte and trailer BC must all be present.
    const std::size_t length = key[248];
    if (length < 42 || data.size() != length)
        return false;
    out.assign(length, 0);
    if (rsaRecover(key.data(), data.data(), out.data()) != int(length))
        return false;
    return out[0] == 0x6A && out[1] == format && out[length - 1] == 0xBC;
}

bool OfflineAuth::expiryValid(const std::uint8_t *mmyy) const
{
    auto bcd = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    if ((mmyy[0] >> 4) > 9 || (mmyy[0] & 0x0F) > 9 || (mmyy[1] >> 4) > 9 || (mmyy[1] & 0x0F) > 9)
        return false;
    const int month = bcd(mmyy[0]);
    const int yy = bcd(mmyy[1]);
    if (month < 1 || month > 12)
        return false;
    // Two-digit years below 80 become 20yy and others 19yy; 1225 gives 202512, which is valid
    // while today / 100 is at most 202512.
    const int year = yy < 80 ? 2000 + yy : 1900 + yy;
    const std::uint32_t today = m_config.today();
    return std::uint32_t(year * 100 + month) >= today / 100;
}

// Static data is the content of B9, plus the AIP when 9F4A is present; 9F4A must then be exactly
// the single byte 82, or the result is false.
bool OfflineAuth::staticData(std::vector<std::uint8_t> &out) const
{
    const DataStore &s = m_config.store();
    out = toVector(s.get(0xB9));
    if (s.has(0x9F4A)) {
        const auto list = s.get(0x9F4A);
        if (list.size() != 1 || list[0] != 0x82)
            return false;
        const auto aip = s.get(0x82);
        out.insert(out.end(), aip.begin(), aip.end());
    }
    return true;
}

OfflineAuth::Outcome OfflineAuth::recoverIssuerKey()
{
    DataStore &s = m_config.store();
    const auto aid = s.get(0x4F);
    if (!s.has(0x8F) || !s.has(0x90) || !s.has(0x9F32) || s.get(0x8F).size() != 1 || aid.size() < 5)
        return Outcome::DataMissing;
    const std::uint8_t index = s.get(0x8F)[0];
    const auto rid = aid.first(5);
    const auto caKey =
        m_config.findCaKey(rid, index, m_config.option(27, 0x10), m_config.option(27, 0x20));
    if (!caKey)
        return Outcome::Failed;
    std::vector<std::uint8_t> r;
    if (!recover(*caKey, s.get(0x90), 0x02, r))
        return Outcome::Failed;
    const std::size_t nCa = r.size();
    const auto remainder = toVector(s.get(0x92));
    const auto exponent = toVector(s.get(0x9F32));
    // Checked before the hash, because a key longer than the field cannot be verified without its
    // remainder.
    if (r[13] > nCa - 36 && remainder.empty())
        return Outcome::DataMissing; // the key does not fit and its remainder is absent
    if (!hashMatches(r, {remainder, exponent}))
        return Outcome::Failed;
    // The issuer identifier at bytes 2..5 must match at least 3 PAN digits; the expiry is at bytes
    // 6..7.
    if (!panDigitsMatch(std::span(r).subspan(2, 4), s.get(0x5A), 3) || !expiryValid(&r[6]))
        return Outcome::Failed;
    // Revocation is checked with option byte 27 bit 80, by RID, index and the serial number at
    // bytes 8..10.
    if (m_config.option(27, 0x80) &&
        m_config.inRevocationList(rid, index, std::span(r).subspan(8, 3)))
        return Outcome::Failed;
    // The algorithm indicators at bytes 11 and 12 must both be 01, and byte 14 must equal the
    // exponent's length.
    if (r[11] != 0x01 || r[12] != 0x01)
        return Outcome::Failed;
    const std::size_t keyLength = r[13];
    // The issuer modulus starts at byte 15 in a field of nCa - 36 bytes.
    const std::size_t field = nCa - 36;
    if (r[14] != exponent.size())
        return Outcome::Failed;
    return storeRecoveredKey(0xBA, r, 15, keyLength, field, remainder, exponent);
}

OfflineAuth::Outcome OfflineAuth::storeRecoveredKey(std::uint32_t tag,
                                                    const std::vector<std::uint8_t> &recovered,
                                                    std::size_t offset, std::size_t keyLength,
                                                    std::size_t field,
                                                    const std::vector<std::uint8_t> &remainder,
                                                    const std::vector<std::uint8_t> &exponent)
{
    std::vector<std::uint8_t> modulus;
    if (const Outcome o = assembleModulus(recovered, offset, keyLength, field, remainder, modulus);
        o != Outcome::Ok)
        return o;
    CaKeyRecord key;
    if (!makeKeyRecord(modulus, exponent, key))
        return Outcome::Failed;
    return m_config.store().set(tag, key) == 0 ? Outcome::Ok : Outcome::Failed;
}

OfflineAuth::Outcome OfflineAuth::recoverIccKey()
{
    DataStore &s = m_config.store();
    CaKeyRecord issuer;
    if (!keyFromStore(0xBA, issuer))
        return Outcome::Failed;
    if (!s.has(0x9F46) || !s.has(0x9F47))
        return Outcome::DataMissing;
    std::vector<std::uint8_t> r;
    // ICC certificates use format 04.
    if (!recover(issuer, s.get(0x9F46), 0x04, r))
        return Outcome::Failed;
    const std::size_t nI = r.size();
    const auto remainder = toVector(s.get(0x9F48));
    const auto exponent = toVector(s.get(0x9F47));
    // The key length at byte 19 is measured against a field of nI - 42 bytes that starts at byte
    // 21.
    if (r[19] > nI - 42 && remainder.empty())
        return Outcome::DataMissing;
    std::vector<std::uint8_t> data;
    // This hash also covers the static data.
    if (!staticData(data) || !hashMatches(r, {remainder, exponent, data}))
        return Outcome::Failed;
    if (!panDigitsMatch(std::span(r).subspan(2, 10), s.get(0x5A), 1) || !expiryValid(&r[12]))
        return Outcome::Failed;
    // The certificate carries the whole PAN: every digit of the card's PAN must be there.
    const auto pan = s.get(0x5A);
    // Every non-F nibble in the first 10 PAN bytes must equal the certificate's, so a certificate
    // that holds only a padded prefix fails here.
    for (std::size_t i = 0; i < pan.size() && i < 10; ++i) {
        for (int half = 0; half < 2; ++half) {
            const int p = half == 0 ? pan[i] >> 4 : pan[i] & 0x0F;
            const int c = half == 0 ? r[2 + i] >> 4 : r[2 + i] & 0x0F;
            if (p != 0x0F && p != c)
                return Outcome::Failed;
        }
    }
    // Algorithm indicators are at bytes 17 and 18, and the exponent length is at byte 20.
    if (r[17] != 0x01 || r[18] != 0x01 || r[20] != exponent.size())
        return Outcome::Failed;
    const std::size_t keyLength = r[19];
    const std::size_t field = nI - 42;
    return storeRecoveredKey(0xBB, r, 21, keyLength, field, remainder, exponent);
}

OfflineAuth::Outcome OfflineAuth::verifyStaticData()
{
    DataStore &s = m_config.store();
    CaKeyRecord issuer;
    if (!keyFromStore(0xBA, issuer))
        return Outcome::Failed;
    if (!s.has(0x93))
        return Outcome::DataMissing;
    std::vector<std::uint8_t> r;
    // Format 03 needs hash algorithm 01 at byte 2; the 2 bytes at 3..4 become 9F45.
    if (!recover(issuer, s.get(0x93), 0x03, r) || r[2] != 0x01)
        return Outcome::Failed;
    std::vector<std::uint8_t> data;
    if (!staticData(data) || !hashMatches(r, {data}))
        return Outcome::Failed;
    s.set(0x9F45, 2, &r[3]);
    return Outcome::Ok;
}

OfflineAuth::Outcome OfflineAuth::verifyDynamicSignature(std::span<const std::uint8_t> signature,
                                                         std::span<const std::uint8_t> ddolData)
{
    CaKeyRecord icc;
    if (!keyFromStore(0xBB, icc))
        return Outcome::Failed;
    std::vector<std::uint8_t> r;
    if (!recover(icc, signature, 0x05, r) || r[2] != 0x01)
        return Outcome::Failed;
    const std::size_t ldd = r[3];
    // ldd at byte 3 must fit before the hash: with 128 bytes, 4 + ldd may be at most 107. The
    // number length at byte 4, plus its own byte, must fit in ldd; 9F4C is taken from byte 5.
    if (ldd < 1 || 4 + ldd > r.size() - 21 || r[4] + 1u > ldd || !hashMatches(r, {ddolData}))
        return Outcome::Failed;
    m_config.store().set(0x9F4C, r[4], &r[5]);
    return Outcome::Ok;
}

OfflineAuth::Outcome OfflineAuth::verifyCombined(std::span<const std::uint8_t> signature,
                                                 std::uint8_t cid,
                                                 std::span<const std::uint8_t> transactionData)
{
    DataStore &s = m_config.store();
    CaKeyRecord icc;
    if (!keyFromStore(0xBB, icc))
        return Outcome::Failed;
    std::vector<std::uint8_t> r;
    if (!recover(icc, signature, 0x05, r) || r[2] != 0x01)
        return Outcome::Failed;
    const std::size_t ldd = r[3];
    // ICC dynamic data: number length, number, CID, cryptogram (8), transaction hash (20).
    if (ldd < 1 || 4 + ldd > r.size() - 21)
        return Outcome::Failed;
    const std::size_t numberLength = r[4];
    // The smallest valid dynamic data, with a 2-byte number, is 1 + 2 + 1 + 8 + 20 = 32 bytes.
    if (numberLength < 2 || numberLength > 8 || 1 + numberLength + 1 + 8 + 20 > ldd)
        return Outcome::Failed;
    const std::uint8_t *dyn = &r[4];
    const std::uint8_t signedCid = dyn[1 + numberLength];
    const std::uint8_t *cryptogram = dyn + 2 + numberLength;
    const std::uint8_t *hash = cryptogram + 8;
    const auto unpredictable = toVector(s.get(0x9F37));
    // The signed CID must equal the cid passed in, and the signature hash covers the unpredictable
    // number 9F37.
    if (signedCid != cid || !hashMatches(r, {unpredictable}))
        return Outcome::Failed;
    // The last 20 bytes of the dynamic data must be the SHA-1 of transactionData.
    const auto digest = sha1(transactionData.data(), transactionData.size());
    if (std::memcmp(digest.data(), hash, kSha1Size) != 0)
        return Outcome::Failed;
    // Stores the dynamic number and the cryptogram 9F26 taken from the signature.
    s.set(0x9F4C, numberLength, dyn + 1);
    s.set(0x9F26, 8, cryptogram);
    return Outcome::Ok;
}

} // namespace emv
