// The kernel's crypto primitives as the Windows build makes them (libgcrypt):
// NIST CAVP SHA-1 and single-key TDES (= DES) known-answer files from
// python3-cryptography-vectors (folder given as the first argument), the
// FIPS 81 DES example, and RSA recovery of blocks signed with the simulated
// cards' keys. The second argument is a folder for a scratch key file.
#include "CheckLog.h"
#include "KernelCrypto.h"
#include "RsaKey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace emv;
using emvsim::Bytes;

namespace {

// Every check in this file reports here, and main returns its finish() as the exit status.
CheckLog g_log;

// One blank-line-separated group of a .rsp file, tagged with the last bracketed header seen before
// it, such as [ENCRYPT].
struct Entry
{
    // Keys and values are trimmed; a key repeated within one group keeps its last value.
    std::map<std::string, std::string> fields;
    std::string section;
};

// Strips spaces, tabs, CR and LF from both ends, and an all-blank string gives an empty one, so
// "Len = 8\r" trims to "Len = 8" and then splits into "Len" and "8".
std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// Reads a CAVP .rsp file into its "KEY = value" groups.
std::vector<Entry> readRsp(const std::string &path)
{
    // A missing file reads as no lines, so the result is empty and only the caller's row-count
    // check reports it.
    std::ifstream in(path);
    std::vector<Entry> out;
    Entry current;
    std::string section;
    // Closes the current group, keeping it only if it has fields, so runs of blank lines add
    // nothing; it takes the section in force before any new header, because the header line is
    // stored only after this runs.
    auto flush = [&] {
        if (!current.fields.empty()) {
            current.section = section;
            out.push_back(current);
        }
        current = Entry{};
    };
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trimmed(raw);
        // Comment lines are skipped without closing the group they sit in.
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            flush();
        } else if (line[0] == '[') {
            flush();
            section = line;
        } else if (const auto eq = line.find('='); eq != std::string::npos && eq > 0) {
            current.fields[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
        }
    }
    // The last group may end at end of file without a blank line after it.
    flush();
    return out;
}

std::string hexOf(const std::uint8_t *data, std::size_t size)
{
    return emvsim::toHex(Bytes(data, data + size));
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return char(std::toupper(c)); });
    return s;
}

void sha1Vectors(const std::string &vectors)
{
    // The "abc" digest is checked first, independent of the vector folder.
    const auto abc = sha1(reinterpret_cast<const std::uint8_t *>("abc"), 3);
    g_log.equal(hexOf(abc.data(), abc.size()), "A9993E364706816ABA3E25717850C26C9CD0D89D",
                "SHA-1 of abc");
    int rows = 0;
    for (const char *file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
        for (const Entry &e : readRsp(vectors + "/hashes/SHA1/" + file)) {
            // Groups without Len, such as a file's header block, are skipped.
            if (!e.fields.count("Len"))
                continue;
            const int bits = std::stoi(e.fields.at("Len"));
            Bytes msg = emvsim::hex(e.fields.at("Msg"));
            // Len is in bits, and the decoded hex is cut to Len/8 bytes, so a Len of 0 gives an
            // empty message whatever Msg holds.
            msg.resize(std::size_t(bits / 8));
            // The expected digests are made uppercase to match toHex, whose case the abc check
            // shows.
            const std::string digest = upper(e.fields.at("MD"));
            const std::string name = std::string(file) + " len " + std::to_string(bits);
            const auto oneShot = sha1(msg.data(), msg.size());
            g_log.equal(hexOf(oneShot.data(), oneShot.size()), digest, name);
            // The same digest from odd-sized pieces, through one reused context.
            Sha1 h;
            // Data fed before init() must be discarded by it; a leftover "junk" would change every
            // digest below.
            h.update(reinterpret_cast<const std::uint8_t *>("junk"), 4);
            h.init();
            // Seven-byte steps cross the 64-byte block boundary at shifting offsets; a 64-byte
            // message, for example, goes in as nine 7-byte pieces and one 1-byte piece.
            for (std::size_t pos = 0; pos < msg.size(); pos += 7)
                h.update(msg.data() + pos, std::min<std::size_t>(7, msg.size() - pos));
            std::uint8_t pieces[kSha1Size];
            h.final(pieces);
            g_log.equal(hexOf(pieces, kSha1Size), digest, name + " in pieces");
            ++rows;
        }
    }
    // Requiring more than 100 rows stops a wrong folder from making both loops run zero times
    // while the test still passes.
    g_log.check(rows > 100, "CAVP SHA-1 vectors found under " + vectors);
}

// Checks one single-key block encryption twice: first into a separate buffer, then with the output
// written over the input.
void desCase(const std::string &name, const Bytes &key, const Bytes &plain,
             const std::string &cipher)
{
    std::uint8_t out[8];
    desEncryptBlock(plain.data(), out, key.data());
    g_log.equal(hexOf(out, 8), cipher, name);
    // In place, with the parity bits flipped: parity is ignored.
    Bytes buffer = plain;
    Bytes flipped = key;
    // Flipping the low bit of each key byte changes only the DES parity bits, so the ciphertext
    // must stay the same.
    for (std::uint8_t &b : flipped)
        b ^= 0x01;
    desEncryptBlock(buffer.data(), buffer.data(), flipped.data());
    g_log.equal(emvsim::toHex(buffer), cipher, name + " in place, parity flipped");
}

void desVectors(const std::string &vectors)
{
    desCase("FIPS 81 example", emvsim::hex("0123456789ABCDEF"),
            Bytes{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}, "3FA40E8A984D4815");
    int rows = 0;
    for (const char *file : {"TECBvartext.rsp", "TECBvarkey.rsp", "TECBpermop.rsp",
                             "TECBsubtab.rsp", "TECBinvperm.rsp"}) {
        for (const Entry &e : readRsp(vectors + "/ciphers/3DES/ECB/" + file)) {
            // Only [ENCRYPT] groups with a KEYs field are run, and that single key is used as the
            // DES key.
            if (e.section != "[ENCRYPT]" || !e.fields.count("KEYs"))
                continue;
            desCase(std::string(file) + " " + e.fields.at("COUNT"),
                    emvsim::hex(e.fields.at("KEYs")), emvsim::hex(e.fields.at("PLAINTEXT")),
                    upper(e.fields.at("CIPHERTEXT")));
            ++rows;
        }
    }
    // The same guard as for SHA-1: more than 200 rows must have been found.
    g_log.check(rows > 200, "CAVP DES vectors found under " + vectors);
}

// Right-aligns the modulus and exponent in the key's 256-byte arrays and takes bits from the
// modulus length; a 128-byte modulus, for example, starts at offset 128 with bits 1024. Both
// inputs must be at most 256 bytes.
RsaPublicKey keyFrom(const Bytes &modulus, const Bytes &exponent)
{
    RsaPublicKey key;
    key.bits = unsigned(modulus.size()) * 8;
    std::memcpy(key.modulus.data() + 256 - modulus.size(), modulus.data(), modulus.size());
    std::memcpy(key.exponent.data() + 256 - exponent.size(), exponent.data(), exponent.size());
    return key;
}

void rsaRecoversWhatThePrivateKeySigned(int bits)
{
    const std::string name = std::to_string(bits) + "-bit key: ";
    // 1984 bits is 248 bytes, the largest size tried, and it still fits the 256-byte arrays.
    emvsim::RsaKey rsa(bits);
    if (!g_log.check(rsa.valid(), name + "made") ||
        !g_log.equal(std::int64_t(rsa.modulus().size()), bits / 8, name + "modulus length"))
        return;
    Bytes block(rsa.modulus().size(), 0);
    // After a leading 0x6A, byte i is i*7 mod 256, so the recovered block can be compared byte for
    // byte with a known pattern.
    block[0] = 0x6A;
    for (std::size_t i = 1; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 7);
    const Bytes signature = rsa.sign(block);
    const RsaPublicKey key = keyFrom(rsa.modulus(), rsa.exponent());
    // out is sized for the largest modulus; outLength must come back as the modulus length, and
    // out is then cut to it.
    Bytes out(256, 0);
    std::size_t outLength = 0;
    g_log.equal(rsaPublic(key, signature.data(), signature.size(), out.data(), &outLength), 0,
                name + "public operation");
    g_log.equal(std::int64_t(outLength), bits / 8, name + "output length");
    out.resize(outLength);
    g_log.equal(emvsim::toHex(out), emvsim::toHex(block), name + "recovered block");

    // The same through a 288-byte key record.
    std::uint8_t record[288] = {};
    // The record holds the modulus at its start and the modulus length in byte 248; rsaRecover
    // returns the number of bytes recovered.
    std::memcpy(record, rsa.modulus().data(), rsa.modulus().size());
    record[248] = std::uint8_t(rsa.modulus().size());
    record[251] = 0x03;
    Bytes recovered(rsa.modulus().size(), 0);
    g_log.equal(rsaRecover(record, signature.data(), recovered.data()), bits / 8,
                name + "recovered through a key record");
    g_log.equal(emvsim::toHex(recovered), emvsim::toHex(block), name + "key record block");
}

void rsaRefusesBadInput()
{
    emvsim::RsaKey rsa(1024);
    if (!g_log.check(rsa.valid(), "1024-bit key made"))
        return;
    const RsaPublicKey key = keyFrom(rsa.modulus(), rsa.exponent());
    std::uint8_t out[256];
    // outLength starts nonzero so that the check below shows a failure resets it to 0.
    std::size_t outLength = 99;
    const std::uint8_t *n = rsa.modulus().data();
    // Input equal to the modulus is rejected rather than reduced.
    g_log.equal(rsaPublic(key, n, 128, out, &outLength), RsaInputNotBelowModulus,
                "the modulus itself as input");
    g_log.equal(std::int64_t(outLength), 0, "no output length on failure");
    const Bytes above(128, 0xFF);
    g_log.equal(rsaPublic(key, above.data(), 128, out, &outLength), RsaInputNotBelowModulus,
                "input above the modulus");
    g_log.check(rsa.sign(above).empty(), "the card's key refuses to sign above its modulus");
    // A key that claims a shorter length than its modulus cannot give a full output.
    RsaPublicKey shortKey = key;
    // 1016 bits is 127 bytes, one byte short of the 128-byte modulus.
    shortKey.bits = 1016;
    const std::uint8_t one = 1;
    g_log.equal(rsaPublic(shortKey, &one, 1, out, &outLength), RsaOutputLengthMismatch,
                "declared length shorter than the modulus");
    // A default-built key with bits set to 1024 is expected to fail as input not below its
    // modulus.
    RsaPublicKey zero;
    zero.bits = 1024;
    g_log.equal(rsaPublic(zero, &one, 1, out, &outLength), RsaInputNotBelowModulus, "zero modulus");

    // rsaRecover: a failing operation is -1.
    std::uint8_t record[288] = {};
    std::memcpy(record, n, 128);
    record[248] = 128;
    record[251] = 0x03;
    g_log.equal(rsaRecover(record, n, out), -1, "rsaRecover of the modulus");
    // A zero length in byte 248 also fails with -1.
    record[248] = 0;
    g_log.equal(rsaRecover(record, n, out), -1, "rsaRecover with a zero length");
}

// The simulated cards keep their keys in files so that several processes
// share one PKI: a key read back signs as the one written.
void cardKeyFileRoundTrip(const std::string &dir)
{
    emvsim::RsaKey written(768);
    const std::string file = dir + "/roundtrip-key.pem";
    if (!g_log.check(written.valid(), "card key made") ||
        !g_log.check(written.savePem(file), "card key saved"))
        return;
    emvsim::RsaKey read(file);
    g_log.check(read.valid(), "card key read back");
    g_log.equal(emvsim::toHex(read.modulus()), emvsim::toHex(written.modulus()),
                "card key modulus read back");
    // The block is as long as the modulus: 0x5A bytes after a leading 0x6A.
    Bytes block(written.modulus().size(), 0x5A);
    block[0] = 0x6A;
    // Both keys sign the same block, so equal signatures show the key read back is the one
    // written.
    g_log.equal(emvsim::toHex(read.sign(block)), emvsim::toHex(written.sign(block)),
                "card key read back signs alike");
    // A path that does not exist is expected to give an invalid key rather than throw.
    std::remove(file.c_str());
    g_log.check(!emvsim::RsaKey(dir + "/no-such-key.pem").valid(), "a missing key file");
}

} // namespace

int main(int argc, char **argv)
{
    // This folder is used when no first argument is given.
    const std::string vectors =
        argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/cryptography_vectors";
    sha1Vectors(vectors);
    desVectors(vectors);
    for (int bits : {1984, 1024, 768})
        rsaRecoversWhatThePrivateKeySigned(bits);
    rsaRefusesBadInput();
    cardKeyFileRoundTrip(argc > 2 ? argv[2] : ".");
    // finish() gives the process exit status.
    return g_log.finish();
}
