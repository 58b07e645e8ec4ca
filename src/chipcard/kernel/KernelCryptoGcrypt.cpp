// The kernel's primitives from libgcrypt (the Windows cross build, where
// Debian ships no OpenSSL for MinGW).
#include "KernelCrypto.h"
#include "KernelCryptoBackend.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include <gcrypt.h>

namespace emv {

namespace {

// libgcrypt wants its version check before any other call; secure memory is
// of no use for public-key checks and digests.
void initGcrypt()
{
    static const bool ready = [] {
        gcry_check_version(GCRYPT_VERSION);
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

struct MpiFree
{
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using MpiPtr = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

MpiPtr mpiFromBytes(const std::uint8_t *data, std::size_t length)
{
    gcry_mpi_t m = nullptr;
    if (length == 0)
        return MpiPtr(gcry_mpi_set_ui(nullptr, 0));
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, data, length, nullptr) != 0)
        return MpiPtr();
    return MpiPtr(m);
}

} // namespace

struct Sha1::Context
{
    gcry_md_hd_t md = nullptr;
    ~Context() { gcry_md_close(md); }
};

Sha1::Sha1()
    : m_ctx(new Context)
{
    initGcrypt();
    gcry_md_open(&m_ctx->md, GCRY_MD_SHA1, 0);
}

Sha1::~Sha1()
{
    delete m_ctx;
}

void Sha1::init()
{
    gcry_md_reset(m_ctx->md);
}

void Sha1::update(const std::uint8_t *data, std::size_t length)
{
    if (length > 0)
        gcry_md_write(m_ctx->md, data, length);
}

void Sha1::final(std::uint8_t digest[kSha1Size])
{
    std::memcpy(digest, gcry_md_read(m_ctx->md, GCRY_MD_SHA1), kSha1Size);
    init();
}

int backend::rsaModExp(const RsaPublicKey &key, std::size_t keyBytes, const std::uint8_t *input,
                       std::size_t inputLength, std::uint8_t *output)
{
    initGcrypt();
    MpiPtr n = mpiFromBytes(key.modulus.data(), key.modulus.size());
    MpiPtr e = mpiFromBytes(key.exponent.data(), key.exponent.size());
    MpiPtr x = mpiFromBytes(input, inputLength);
    if (!n || !e || !x || gcry_mpi_cmp_ui(n.get(), 0) == 0 || gcry_mpi_cmp(x.get(), n.get()) >= 0)
        return RsaInputNotBelowModulus;
    // The output always has the modulus length; a key whose declared length
    // disagrees with its modulus cannot produce it.
    if (keyBytes == 0 || keyBytes > key.modulus.size() ||
        (gcry_mpi_get_nbits(n.get()) + 7) / 8 != keyBytes)
        return RsaOutputLengthMismatch;
    MpiPtr y(gcry_mpi_new(0));
    gcry_mpi_powm(y.get(), x.get(), e.get(), n.get());
    std::uint8_t raw[256];
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, raw, sizeof raw, &written, y.get()) != 0 ||
        written > keyBytes)
        return RsaOutputLengthMismatch;
    std::memset(output, 0, keyBytes - written);
    std::memcpy(output + keyBytes - written, raw, written);
    return 0;
}

void desEncryptBlock(const std::uint8_t input[8], std::uint8_t output[8], const std::uint8_t key[8])
{
    initGcrypt();
    std::uint8_t in[8];
    std::memcpy(in, input, 8);
    gcry_cipher_hd_t cipher = nullptr;
    gcry_cipher_open(&cipher, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0);
    // Any eight bytes are a key here, the weak ones included.
    gcry_cipher_ctl(cipher, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    gcry_cipher_setkey(cipher, key, 8);
    gcry_cipher_encrypt(cipher, output, 8, in, 8);
    gcry_cipher_close(cipher);
}

} // namespace emv
