#pragma once

#include "RsaKey.h"
#include "SimBytes.h"

#include <memory>
#include <string>

namespace emvsim {

// A recovered-data certificate: the signed block plus what did not fit.
struct Certificate
{
    Bytes certificate;
    Bytes remainder;
    Bytes exponent;
};

// The test PKI of the simulated cards: a test CA with its own RID and index,
// an issuer key certified by it and ICC keys certified by the issuer.
class TestPki
{
public:
    struct Sizes
    {
        int caBits = 1024;
        int issuerBits = 960;
        int iccBits = 768;
    };
    static Bytes testRid()
    { // RID of the test applications A0000000999090 of the shipped parameters
        return hex("A000000099");
    }
    static constexpr std::uint8_t kCaIndex = 0x01;

    explicit TestPki(Sizes sizes);
    TestPki()
        : TestPki(Sizes{})
    {}
    // The keys kept in `dir` (ca.pem, issuer.pem, icc.pem) when all three are
    // there, otherwise new keys of `sizes` saved there; so that simulators and
    // the program under test share one PKI across processes.
    static std::unique_ptr<TestPki> loadOrCreate(const std::string &dir, Sizes sizes);
    // Writes the three keys and the matching "ca.pk" into `dir`.
    bool save(const std::string &dir) const;

    const RsaKey &ca() const { return *m_ca; }
    const RsaKey &issuer() const { return *m_issuer; }
    const RsaKey &icc() const { return *m_icc; }

    // 288-byte CA key record (kernel "ca.pk" layout) with its checksum.
    Bytes caKeyRecord(const std::string &expiryYyyymmdd = "20491231") const;
    // Writes "ca.pk" holding the test CA key into `dir`.
    bool writeCaFile(const std::string &dir) const;

    // Issuer certificate (format 02) for the leading PAN digits, padded with F.
    Certificate issuerCertificate(const Bytes &issuerId, const Bytes &expiryMmyy,
                                  const Bytes &serial) const;
    // ICC certificate (format 04) over the static data to authenticate.
    Certificate iccCertificate(const Bytes &pan10, const Bytes &expiryMmyy, const Bytes &serial,
                               const Bytes &staticData) const;
    // Signed static application data (format 03).
    Bytes signedStaticData(const Bytes &dataAuthCode, const Bytes &staticData) const;
    // Signed dynamic application data (format 05) over ICC dynamic data and
    // the terminal's data (DDOL data, or the unpredictable number for CDA).
    Bytes signedDynamicData(const Bytes &iccDynamicData, const Bytes &terminalData) const;

private:
    TestPki(std::unique_ptr<RsaKey> ca, std::unique_ptr<RsaKey> issuer,
            std::unique_ptr<RsaKey> icc);
    std::unique_ptr<RsaKey> m_ca, m_issuer, m_icc;
};

} // namespace emvsim
