// Damaged card answers: every R-APDU of a full CDA transaction is cut short,
// bit-flipped or given wrong lengths (seeded, repeatable). The kernel must end
// each transaction with one of its results, never read past a buffer (run
// under the asan preset) and never approve a CDA cryptogram whose signature
// did not verify.
#include "KernelHarness.h"

#include <QTest>

#include <random>

using namespace emv;

namespace {

class DamagingDevice : public emv::CardInterface
{
public:
    DamagingDevice(SimCardDevice &inner, unsigned seed)
        : m_inner(inner)
        , m_random(seed)
    {}
    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override { return m_inner.powerOn(atr); }
    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override
    {
        const emv::CardIo io = m_inner.exchange(command, response);
        if (response.size() <= 2 || m_random() % 4 != 0)
            return io;
        ++damaged;
        const std::size_t data = response.size() - 2;
        switch (m_random() % 4) {
        case 0: // cut short, status word kept
            response.erase(response.begin() + std::ptrdiff_t(m_random() % data),
                           response.end() - 2);
            break;
        case 1: // one byte changed
            response[m_random() % data] ^= std::uint8_t(1 + m_random() % 255);
            break;
        case 2: // a length byte made too large
            response[std::min<std::size_t>(1, data - 1)] = 0xFF;
            break;
        default: // status word only
            response.erase(response.begin(), response.end() - 2);
            break;
        }
        return io;
    }
    emv::CardIo randomBytes(std::size_t n, std::vector<std::uint8_t> &out) override
    {
        return m_inner.randomBytes(n, out);
    }
    emv::CardIo enterPin(std::vector<std::uint8_t> &block) override
    {
        return m_inner.enterPin(block);
    }
    void display(const std::string &text) override { m_inner.display(text); }

    int damaged = 0;

private:
    SimCardDevice &m_inner;
    std::mt19937 m_random;
};

} // namespace

class TestKernelRobustness : public QObject
{
    Q_OBJECT

private slots:
    void damagedAnswers_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<unsigned>("seed");
        for (const char *p : {"sda", "dda", "cda"})
            for (unsigned seed = 1; seed <= 25; ++seed)
                QTest::addRow("%s seed %u", p, seed) << QString::fromLatin1(p) << seed;
    }
    void damagedAnswers()
    {
        QFETCH(QString, profile);
        QFETCH(unsigned, seed);
        KernelHarness h(profile.toStdString());
        h.build();
        DamagingDevice device(*h.device, seed);
        Kernel k(device, h.dir.path().toStdString());
        QCOMPARE(k.configure(), 0);
        k.callbacks().message = [](const std::string &, int) { return 1; };
        k.setAmount(100);
        int damaged = 0;
        for (int round = 0; round < 8; ++round) {
            int r = k.start();
            if (r == ResultGoOnline) {
                const std::uint8_t answer[] = {0x8A, 0x02, '0', '0'};
                r = k.onlineResult(answer, sizeof answer);
            }
            QVERIFY2(r == ResultApproved || r == ResultDeclined || r == ResultError ||
                         r == ResultFallback || r == DataStore::kDuplicate || r == DataStore::kFull,
                     qPrintable(QString::number(r)));
            QVERIFY(k.iccData().size() <= 1024);
            damaged += device.damaged;
            // A cryptogram asked for with CDA is approved only when its signature verified.
            const QStringList gacs = h.commandsStartingWith("80AE");
            const bool cdaAsked =
                !gacs.isEmpty() && (gacs.last().mid(4, 2).toInt(nullptr, 16) & 0x10);
            if (r == ResultApproved && cdaAsked)
                QVERIFY(!k.tvrBit(tvr::CdaFailed));
            h.card->clearLog();
        }
        QVERIFY(damaged > 0);
    }
};

QTEST_APPLESS_MAIN(TestKernelRobustness)
#include "tst_kernelrobustness.moc"
