// The simulated cards' crypto from libgcrypt (the Windows cross build, where
// Debian ships no OpenSSL for MinGW). Key files hold libgcrypt's S-expression
// text of the private key.
#include "RsaKey.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>

#include <gcrypt.h>

namespace emvsim {

namespace {

// Runs the library setup once per process through a static local; gcry_check_version must come
// first. Secure memory is turned off and setup finished only when no other user of the library has
// already finished it.
void initGcrypt()
{
    static const bool ready = [] {
        gcry_check_version(GCRYPT_VERSION);
        // Test keys need no strong randomness, and on Windows gathering it is
        // slow and chatty.
        gcry_control(GCRYCTL_ENABLE_QUICK_RANDOM, 0);
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

// Deleters let unique_ptr release libgcrypt numbers and S-expressions on every return path.
struct MpiFree
{
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

struct SexpFree
{
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

// The named number ("n", "d", ...) of a key S-expression.
Mpi keyNumber(gcry_sexp_t key, const char *name)
{
    // Null when the key has no such token; element 1 of the token is read as an unsigned number.
    Sexp token(gcry_sexp_find_token(key, name, 0));
    return Mpi(token ? gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG) : nullptr);
}

// Left-pads with zero bytes to width, so a 127-byte number at width 128 gains one leading zero;
// empty when printing fails or the number is wider than width.
Bytes toBytes(gcry_mpi_t m, std::size_t width)
{
    Bytes raw((gcry_mpi_get_nbits(m) + 7) / 8);
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, raw.data(), raw.size(), &written, m) != 0 ||
        written > width)
        return {};
    Bytes out(width - written, 0);
    out.insert(out.end(), raw.begin(), raw.begin() + std::ptrdiff_t(written));
    return out;
}

} // namespace

struct RsaKey::Key
{
    Sexp sexp;
    Mpi n, d;
};

// Asks for public exponent 3; on any failure m_key stays null and readModulus leaves the modulus
// empty.
RsaKey::RsaKey(int bits)
{
    initGcrypt();
    gcry_sexp_t params = nullptr;
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(genkey (rsa (nbits %d) (rsa-use-e 1:3)))", bits) == 0 &&
        gcry_pk_genkey(&key, params) == 0) {
        Sexp privateKey(gcry_sexp_find_token(key, "private-key", 0));
        if (privateKey)
            m_key = new Key{std::move(privateKey), nullptr, nullptr};
    }
    gcry_sexp_release(params);
    gcry_sexp_release(key);
    readModulus();
}

RsaKey::RsaKey(const std::string &pemFile)
{
    initGcrypt();
    std::ifstream in(pemFile, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    gcry_sexp_t key = nullptr;
    // A missing or empty file gives empty text and no key.
    if (!text.empty() && gcry_sexp_new(&key, text.data(), text.size(), 1) == 0)
        m_key = new Key{Sexp(key), nullptr, nullptr};
    readModulus();
}

void RsaKey::readModulus()
{
    if (!m_key)
        return;
    m_key->n = keyNumber(m_key->sexp.get(), "n");
    m_key->d = keyNumber(m_key->sexp.get(), "d");
    Mpi e = keyNumber(m_key->sexp.get(), "e");
    // The modulus is filled only when n, d and e are all present and e is 3, so other keys keep an
    // empty modulus.
    if (!m_key->n || !m_key->d || !e || gcry_mpi_cmp_ui(e.get(), 3) != 0)
        return;
    m_modulus = toBytes(m_key->n.get(), (gcry_mpi_get_nbits(m_key->n.get()) + 7) / 8);
}

bool RsaKey::savePem(const std::string &pemFile) const
{
    if (!valid())
        return false;
    const std::size_t size = gcry_sexp_sprint(m_key->sexp.get(), GCRYSEXP_FMT_ADVANCED, nullptr, 0);
    std::string text(size, '\0');
    text.resize(gcry_sexp_sprint(m_key->sexp.get(), GCRYSEXP_FMT_ADVANCED, text.data(), size));
    std::ofstream out(pemFile, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !text.empty() && bool(out);
}

RsaKey::~RsaKey()
{
    delete m_key;
}

// Raw RSA, x to the d mod n with no padding; the block must be exactly modulus length and
// numerically below n, or the result is empty.
Bytes RsaKey::sign(const Bytes &block) const
{
    if (!valid() || block.size() != m_modulus.size())
        return {};
    gcry_mpi_t raw = nullptr;
    if (gcry_mpi_scan(&raw, GCRYMPI_FMT_USG, block.data(), block.size(), nullptr) != 0)
        return {};
    Mpi x(raw);
    if (gcry_mpi_cmp(x.get(), m_key->n.get()) >= 0)
        return {};
    Mpi y(gcry_mpi_new(0));
    gcry_mpi_powm(y.get(), x.get(), m_key->d.get(), m_key->n.get());
    return toBytes(y.get(), m_modulus.size());
}

Bytes sha1Of(const Bytes &data)
{
    // Hashing can happen before any key exists, so setup runs here too.
    initGcrypt();
    Bytes digest(gcry_md_get_algo_dlen(GCRY_MD_SHA1));
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), data.data(), data.size());
    return digest;
}

} // namespace emvsim
