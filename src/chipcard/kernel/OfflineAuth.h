#pragma once

#include "KernelConfig.h"

#include <cstdint>
#include <span>
#include <vector>

namespace emv {

// Recovery and checks of the EMV certificates and signatures: issuer and ICC
// public key certificates, signed static data and signed dynamic data.
class OfflineAuth
{
public:
    enum class Outcome { Ok, DataMissing, Failed };

    explicit OfflineAuth(KernelConfig &config)
        : m_config(config)
    {}

    // Issuer public key from 8F, 90, 92, 9F32; stored as BA.
    Outcome recoverIssuerKey();
    // ICC public key from 9F46, 9F47, 9F48 with the static data B9; stored as BB.
    Outcome recoverIccKey();
    // Signed Static Application Data (93) with the issuer key.
    Outcome verifyStaticData();
    // Signed Dynamic Application Data of INTERNAL AUTHENTICATE over `ddolData`.
    Outcome verifyDynamicSignature(std::span<const std::uint8_t> signature,
                                   std::span<const std::uint8_t> ddolData);
    // Combined signature of GENERATE AC: checks the signature over the
    // unpredictable number, the cryptogram information and the hash of
    // `transactionData`; on success stores the Application Cryptogram (9F26).
    Outcome verifyCombined(std::span<const std::uint8_t> signature, std::uint8_t cid,
                           std::span<const std::uint8_t> transactionData);

private:
    // Recovers a block with a key record; checks length, header 6A, format and trailer BC.
    bool recover(const CaKeyRecord &key, std::span<const std::uint8_t> data, std::uint8_t format,
                 std::vector<std::uint8_t> &out);
    bool keyFromStore(std::uint32_t tag, CaKeyRecord &key) const;
    // Builds the public key a certificate recovered (its modulus starting at
    // `offset`, continued in the remainder) and stores it under `tag`.
    Outcome storeRecoveredKey(std::uint32_t tag, const std::vector<std::uint8_t> &recovered,
                              std::size_t offset, std::size_t keyLength, std::size_t field,
                              const std::vector<std::uint8_t> &remainder,
                              const std::vector<std::uint8_t> &exponent);
    bool expiryValid(const std::uint8_t *mmyy) const;
    // Static data to authenticate: B9, plus the AIP when the tag list (9F4A) asks for it.
    bool staticData(std::vector<std::uint8_t> &out) const;

    KernelConfig &m_config;
};

} // namespace emv
