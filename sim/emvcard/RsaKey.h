#pragma once

#include "SimBytes.h"

#include <string>

namespace emvsim {

// One RSA key pair with public exponent 3. The key itself belongs to the
// crypto library the build uses: OpenSSL (SimCryptoOpenSsl.cpp) or, in the
// Windows cross build, libgcrypt (SimCryptoGcrypt.cpp).
class RsaKey
{
public:
    explicit RsaKey(int bits);
    // A key pair read from a file written by savePem(); check valid(). The
    // OpenSSL build reads and writes PEM, the libgcrypt build its own
    // S-expression text: each reads only what it wrote.
    explicit RsaKey(const std::string &pemFile);
    ~RsaKey();
    RsaKey(const RsaKey &) = delete;
    RsaKey &operator=(const RsaKey &) = delete;

    bool valid() const { return m_key != nullptr && !m_modulus.empty(); }
    bool savePem(const std::string &pemFile) const;
    const Bytes &modulus() const { return m_modulus; }
    Bytes exponent() const { return {0x03}; }
    // The private operation on a block of the modulus length (no padding);
    // empty when the block is not below the modulus.
    Bytes sign(const Bytes &block) const;

private:
    struct Key;
    void readModulus();
    Key *m_key = nullptr;
    Bytes m_modulus;
};

} // namespace emvsim
