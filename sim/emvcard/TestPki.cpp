/*
 * Holds a CA, issuer and ICC RSA key and makes EMV-style certificates and signed blocks from them.
 * loadOrCreate reuses keys found in a directory or generates and saves new ones, along with a
 * binary CA key record. Every certificate and signature goes through sealBlock, which frames a
 * body between a 6A header and a hash plus BC trailer and signs it with the parent key; the part
 * of a subject key that does not fit is returned as a remainder.
 */
#include "TestPki.h"

#include <cstdio>
#include <fstream>

namespace emvsim {

TestPki::TestPki(Sizes sizes)
    : m_ca(std::make_unique<RsaKey>(sizes.caBits))
    , m_issuer(std::make_unique<RsaKey>(sizes.issuerBits))
    , m_icc(std::make_unique<RsaKey>(sizes.iccBits))
{}

TestPki::TestPki(std::unique_ptr<RsaKey> ca, std::unique_ptr<RsaKey> issuer,
                 std::unique_ptr<RsaKey> icc)
    : m_ca(std::move(ca))
    , m_issuer(std::move(issuer))
    , m_icc(std::move(icc))
{}

std::unique_ptr<TestPki> TestPki::loadOrCreate(const std::string &dir, Sizes sizes)
{
    auto ca = std::make_unique<RsaKey>(dir + "/ca.pem");
    auto issuer = std::make_unique<RsaKey>(dir + "/issuer.pem");
    auto icc = std::make_unique<RsaKey>(dir + "/icc.pem");
    // Stored keys are reused only when all three load and no key is longer than the one above it;
    // otherwise new keys overwrite the files, and a failed save is not reported.
    if (ca->valid() && issuer->valid() && icc->valid() &&
        issuer->modulus().size() <= ca->modulus().size() &&
        icc->modulus().size() <= issuer->modulus().size())
        return std::unique_ptr<TestPki>(
            new TestPki(std::move(ca), std::move(issuer), std::move(icc)));
    auto pki = std::make_unique<TestPki>(sizes);
    pki->save(dir);
    return pki;
}

bool TestPki::save(const std::string &dir) const
{
    return m_ca->savePem(dir + "/ca.pem") && m_issuer->savePem(dir + "/issuer.pem") &&
           m_icc->savePem(dir + "/icc.pem") && writeCaFile(dir);
}

Bytes TestPki::caKeyRecord(const std::string &expiry) const
{
    // Layout: modulus from 0, so at most 248 bytes fit; its length at 248, exponent 3 at 251,
    // SHA-1 over RID, index, modulus and exponent at 252, expiry at 272, RID at 276, index at 281.
    Bytes rec(288, 0);
    const Bytes &n = m_ca->modulus();
    std::copy(n.begin(), n.end(), rec.begin());
    rec[248] = std::uint8_t(n.size());
    rec[251] = 0x03;
    Bytes checked = testRid();
    checked.push_back(kCaIndex);
    append(checked, n);
    checked.push_back(0x03);
    const Bytes digest = sha1Of(checked);
    std::copy(digest.begin(), digest.end(), rec.begin() + 252);
    const Bytes date = hex(expiry);
    std::copy(date.begin(), date.end(), rec.begin() + 272);
    const Bytes rid = testRid();
    std::copy(rid.begin(), rid.end(), rec.begin() + 276);
    rec[281] = kCaIndex;
    rec[282] = 0x01;
    rec[283] = 0x01;
    return rec;
}

bool TestPki::writeCaFile(const std::string &dir) const
{
    std::ofstream out(dir + "/ca.pk", std::ios::binary | std::ios::trunc);
    const Bytes rec = caKeyRecord();
    out.write(reinterpret_cast<const char *>(rec.data()), std::streamsize(rec.size()));
    return bool(out);
}

namespace {

// Header, body padded with BB to fit, SHA-1 over body + extra, trailer;
// signed with `signer`.
Bytes sealBlock(const RsaKey &signer, const Bytes &body, const Bytes &hashExtra)
{
    // n - 22 leaves room for the 6A byte, the 20-byte hash and BC; a 128-byte modulus fits a
    // 106-byte body. hashExtra enters the hash but not the block.
    const std::size_t n = signer.modulus().size();
    Bytes inner = body; // from the format byte on
    inner.resize(n - 22, 0xBB);
    Bytes hashed = inner;
    append(hashed, hashExtra);
    Bytes block{0x6A};
    append(block, inner);
    append(block, sha1Of(hashed));
    block.push_back(0xBC);
    return signer.sign(block);
}

Certificate keyCertificate(const RsaKey &signer, const RsaKey &subject, Bytes header,
                           std::size_t fixedPart, const Bytes &afterKey)
{
    Certificate cert;
    const std::size_t n = signer.modulus().size();
    const Bytes &key = subject.modulus();
    // Room is what the modulus leaves after the header and framing; with fixedPart 36, a 128-byte
    // CA key and a 128-byte issuer key, 92 bytes go in and 36 become the remainder.
    const std::size_t room = n - fixedPart;
    header.push_back(std::uint8_t(key.size()));
    header.push_back(0x01); // exponent length
    Bytes body = header;
    if (key.size() <= room) {
        append(body, key);
    } else {
        body.insert(body.end(), key.begin(), key.begin() + std::ptrdiff_t(room));
        cert.remainder.assign(key.begin() + std::ptrdiff_t(room), key.end());
    }
    cert.exponent = subject.exponent();
    body.resize(n - 22, 0xBB);
    Bytes extra = cert.remainder;
    append(extra, cert.exponent);
    append(extra, afterKey);
    cert.certificate = sealBlock(signer, body, extra);
    return cert;
}

} // namespace

Certificate TestPki::issuerCertificate(const Bytes &issuerId, const Bytes &expiry,
                                       const Bytes &serial) const
{
    Bytes header{0x02};
    append(header, issuerId);
    append(header, expiry);
    append(header, serial);
    header.push_back(0x01); // SHA-1
    header.push_back(0x01); // RSA
    // 36 is the 14-byte header once key and exponent lengths are added, plus the 22 framing bytes.
    return keyCertificate(*m_ca, *m_issuer, header, 36, {});
}

Certificate TestPki::iccCertificate(const Bytes &pan10, const Bytes &expiry, const Bytes &serial,
                                    const Bytes &staticData) const
{
    Bytes header{0x04};
    append(header, pan10);
    append(header, expiry);
    append(header, serial);
    header.push_back(0x01);
    header.push_back(0x01);
    // 42 is the 20-byte header plus 22 framing bytes; the static data is hashed after the
    // remainder and exponent.
    return keyCertificate(*m_issuer, *m_icc, header, 42, staticData);
}

Bytes TestPki::signedStaticData(const Bytes &dataAuthCode, const Bytes &staticData) const
{
    Bytes body{0x03, 0x01};
    append(body, dataAuthCode);
    // Format 03 with hash id 01 and the data authentication code; the static data is hashed after
    // the padded body.
    return sealBlock(*m_issuer, body, staticData);
}

Bytes TestPki::signedDynamicData(const Bytes &iccDynamicData, const Bytes &terminalData) const
{
    // Format 05, hash id 01, then the ICC dynamic data with its length; the terminal data enters
    // only the hash.
    Bytes body{0x05, 0x01, std::uint8_t(iccDynamicData.size())};
    append(body, iccDynamicData);
    return sealBlock(*m_icc, body, terminalData);
}

} // namespace emvsim
