// Throughput of SealedEnvelope (seal a request + open a reply) against the same
// work written with raw OpenSSL calls, and the Init round trip to the simulator.

#include "DeploymentConfig.h"
#include "SealedEnvelope.h"
#include "ServerApi.h"
#include "ServerCrypto.h"
#include "SimServerProcess.h"
#include "TrustedTls.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

namespace {

const QByteArray kKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

void le32(unsigned char *at, quint32 v)
{
    qToLittleEndian(v, at);
}

// Raw OpenSSL: a request sealed in mode 1.
QByteArray rawSeal(EVP_PKEY *pub, const QByteArray &text)
{
    // The plaintext block is a 4-byte length prefix plus the text, rounded up to whole 16-byte AES
    // blocks; for a 600-byte text, 604 rounds to 608. The output is a 12-byte header, that
    // ciphertext and a 128-byte RSA block.
    const int payload = (4 + int(text.size()) + 15) / 16 * 16;
    QByteArray out(12 + payload + 128, '\0');
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    // The first header word counts every byte after itself: the two other header words, the
    // ciphertext and the RSA block. rawOpen checks this word against the body size plus 4.
    le32(p, quint32(8 + payload + 128));
    le32(p + 4, 1);
    le32(p + 8, quint32(payload));
    QByteArray block(payload, '\0');
    le32(reinterpret_cast<unsigned char *>(block.data()), quint32(text.size()));
    memcpy(block.data() + 4, text.constData(), size_t(text.size()));
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(kKey.constData()), iv);
    // Padding is off because the block is already a multiple of 16 bytes, so the ciphertext length
    // equals payload and the RSA block lands at 12 + payload.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, p + 12, &len, reinterpret_cast<const unsigned char *>(block.constData()),
                      payload);
    EVP_EncryptFinal_ex(c, p + 12 + len, &fin);
    EVP_CIPHER_CTX_free(c);
    unsigned char digest[SHA_DIGEST_LENGTH];
    // The digest covers the mode and length words and the ciphertext, but not the first size word.
    SHA1(p + 4, size_t(8 + payload), digest);
    EVP_PKEY_CTX *k = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
    size_t outLen = 128;
    EVP_PKEY_encrypt_init(k);
    EVP_PKEY_CTX_set_rsa_padding(k, RSA_PKCS1_PADDING);
    // The 128-byte slot matches the 1024-bit key generated in main. PKCS#1 v1.5 encryption padding
    // is random, so two seals of the same text differ in these bytes and only their sizes can be
    // compared.
    EVP_PKEY_encrypt(k, p + 12 + payload, &outLen, digest, sizeof digest);
    EVP_PKEY_CTX_free(k);
    return out;
}

// Raw OpenSSL: a mode-1 reply checked and decrypted.
QByteArray rawOpen(EVP_PKEY *pub, const QByteArray &body)
{
    const auto *p = reinterpret_cast<const unsigned char *>(body.constData());
    const quint32 payload = qFromLittleEndian<quint32>(p + 8);
    // The size word is checked before any offset taken from the body is used.
    if (qFromLittleEndian<quint32>(p) + 4 != quint32(body.size()))
        return {};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(p + 4, 8 + payload, digest);
    unsigned char recovered[128];
    size_t recLen = sizeof recovered;
    EVP_PKEY_CTX *k = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
    EVP_PKEY_verify_recover_init(k);
    EVP_PKEY_CTX_set_rsa_padding(k, RSA_PKCS1_PADDING);
    // Recovering the signed bytes and comparing them with the locally computed SHA-1 checks the
    // RSA block that signedReply produced with the private key.
    const int rc = EVP_PKEY_verify_recover(k, recovered, &recLen, p + 12 + payload, 128);
    EVP_PKEY_CTX_free(k);
    if (rc != 1 || recLen != sizeof digest || memcmp(recovered, digest, sizeof digest) != 0)
        return {};
    QByteArray plain(int(payload), '\0');
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(kKey.constData()), iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_DecryptUpdate(c, reinterpret_cast<unsigned char *>(plain.data()), &len, p + 12,
                      int(payload));
    EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char *>(plain.data()) + len, &fin);
    EVP_CIPHER_CTX_free(c);
    const quint32 textLen = qFromLittleEndian<quint32>(plain.constData());
    // A length prefix larger than the decrypted room yields an empty result, which the callers
    // treat as failure.
    return textLen <= payload - 4 ? plain.mid(4, textLen) : QByteArray();
}

// Builds a mode-1 reply in the same layout that rawOpen and SealedEnvelope::open read. The digest
// is signed with the private key instead of being encrypted with the public one.
QByteArray signedReply(EVP_PKEY *priv, const QByteArray &text)
{
    QByteArray block(4, '\0');
    qToLittleEndian(quint32(text.size()), block.data());
    block += text;
    // Zero-pads to the next 16-byte boundary and adds nothing when the size is already aligned: 4
    // + 196 = 200 bytes gets 8 bytes, and 208 gets none.
    block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
    const QByteArray payload = ServerCrypto::aes256Cbc(kKey, block.constData(), block.size(), true);
    QByteArray body(12, '\0');
    qToLittleEndian(quint32(8 + payload.size() + 128), body.data());
    qToLittleEndian(quint32(1), body.data() + 4);
    qToLittleEndian(quint32(payload.size()), body.data() + 8);
    body += payload;
    const QByteArray digest = ServerCrypto::sha1(body.constData() + 4, body.size() - 4);
    QByteArray sig(128, '\0');
    size_t len = 128;
    EVP_PKEY_CTX *k = EVP_PKEY_CTX_new(priv, nullptr);
    EVP_PKEY_sign_init(k);
    EVP_PKEY_CTX_set_rsa_padding(k, RSA_PKCS1_PADDING);
    EVP_PKEY_sign(k, reinterpret_cast<unsigned char *>(sig.data()), &len,
                  reinterpret_cast<const unsigned char *>(digest.constData()), digest.size());
    EVP_PKEY_CTX_free(k);
    return body + sig;
}

// Runs 200 warm-up calls, then batches of 100 until the time is spent. The clock is read only
// between batches, so the run may overshoot, but the rate divides by the real elapsed time.
template <typename F> double perSecond(F work, double seconds = 1.5)
{
    for (int i = 0; i < 200; ++i)
        work();
    QElapsedTimer t;
    t.start();
    qint64 n = 0;
    while (t.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (int i = 0; i < 100; ++i)
            work();
        n += 100;
    }
    return double(n) / (double(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // A 1024-bit key gives the 128-byte modulus and RSA blocks that the fixed sizes in rawSeal,
    // rawOpen and signedReply assume.
    EVP_PKEY *priv = EVP_RSA_gen(1024);
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(priv, OSSL_PKEY_PARAM_RSA_N, &n);
    char *hex = BN_bn2hex(n);
    // ServerCrypto is given only the modulus as hex, so SealedEnvelope works with the public key
    // alone, like the raw path.
    ServerCrypto crypto{QByteArray(hex)};
    OPENSSL_free(hex);
    BN_free(n);
    EVP_PKEY *pub = EVP_PKEY_dup(priv); // public operations only
    const SealedEnvelope envelope(crypto);

    // A sale request and a sale answer of typical size.
    const QByteArray request =
        R"({ "app_name" : "zv", "appid" : "0000", "appver" : "2.5.4", "busicd" : "000000", )"
        R"("cardpin" : "0011223344556677", "cardpinfmt" : "01", "clisn" : "000123", )"
        R"("clitm" : "2026-12-14 10:00:00", "contact" : "13800138000", "lnglat" : [  ], )"
        R"("mac" : "89ABCDEF", "network" : "wifi", "opuid" : "0", "os" : "linuxQt", )"
        R"("phonemodel" : "None", "psamid" : "PSAM000000100001", "signature" : "iVBORw0KGgo=", )"
        R"("terminalid" : "ZV100001", "trackdata" : "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4", )"
        R"("trackfmt" : "01", "txamt" : "2550", "txcurrcd" : "156", )"
        R"("txdtm" : "2026-12-14 10:00:00", "udid" : "0123456789abcdef", "userid" : "100001" })";
    const QByteArray reply = signedReply(
        priv, R"({"busicd":"000000","clisn":"000123","issuerbank":"中国农业银行","respcd":"0000",)"
              R"("resperr":"交易成功","syssn":"2026121400000001","trackdata":"622848******1234",)"
              R"("txamt":"2550","txdtm":"2026-12-14 10:00:01"})");
    // The self-check runs both paths once on the same request and reply before timing, so a broken
    // path cannot produce a rate. Sealed sizes are compared instead of bytes because the RSA block
    // is randomized.
    if (!envelope.open(reply, kKey).ok() || rawOpen(pub, reply).isEmpty() ||
        envelope.seal(request, 1, kKey).size() != rawSeal(pub, request).size()) {
        std::fprintf(stderr, "bench_server: self-check failed\n");
        return 1;
    }

    // Each timed call does one seal and one open, and aborts on failure so that an error path
    // cannot look fast.
    const double wrapped = perSecond([&] {
        const QByteArray body = envelope.seal(request, 1, kKey);
        const SealedEnvelope::Opened opened = envelope.open(reply, kKey, 4096);
        if (body.isEmpty() || !opened.ok())
            std::abort();
    });
    const double raw = perSecond([&] {
        if (rawSeal(pub, request).isEmpty() || rawOpen(pub, reply).isEmpty())
            std::abort();
    });
    std::printf("SealedEnvelope seal+open: %10.0f per second (%.1f us each)\n", wrapped,
                1e6 / wrapped);
    std::printf("raw OpenSSL   seal+open: %10.0f per second (%.1f us each)\n", raw, 1e6 / raw);
    // Values above 1 mean SealedEnvelope is faster than the raw calls.
    std::printf("ratio SealedEnvelope / raw: %.3f (target >= 0.8)\n", wrapped / raw);
    EVP_PKEY_free(priv);
    EVP_PKEY_free(pub);

#ifdef MIRA_SIM_SERVER
    // Qt's test mode points the standard locations at test directories, so the run leaves the
    // user's real ones alone.
    QStandardPaths::setTestModeEnabled(true);
    SimServerProcess sim;
    if (!sim.start(QStringLiteral(MIRA_SIM_SERVER))) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QString error;
    // The simulator's configuration is loaded, the fixed values and session key are prepared, and
    // the TLS trust is reloaded before the first Init.
    DeploymentConfig::instance().load(sim.configFile(), &error);
    ZVManager::initFixedValues();
    ZVManager::makeSessionKey();
    TrustedTls::reload();
    ServerApi *api = ServerApi::instance();
    QList<double> ms;
    for (int i = 0; i < 60; ++i) {
        QSignalSpy done(api, &ServerApi::InitFinished);
        QElapsedTimer t;
        t.start();
        api->Init();
        // Argument 0 of InitFinished is the success flag, and a failed or missing answer ends the
        // run.
        if (!done.wait(10000) || !done.at(0).at(0).toBool()) {
            std::fprintf(stderr, "bench_server: Init failed\n");
            return 1;
        }
        if (i >= 10) // the first ones pay for the TLS handshake
            ms << double(t.nsecsElapsed()) / 1e6;
    }
    // Of the 60 runs the 50 kept are sorted, so index 25 gives the upper of the two middle values,
    // with first and last as min and max.
    std::sort(ms.begin(), ms.end());
    std::printf("Init round trip to the loopback simulator: median %.2f ms (%lld runs, "
                "min %.2f, max %.2f)\n",
                ms.at(ms.size() / 2), qint64(ms.size()), ms.first(), ms.last());
#endif
    return 0;
}
