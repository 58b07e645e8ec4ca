#pragma once

#include "CardInterface.h"
#include "KernelConfig.h"
#include "OfflineAuth.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace emv {

// Results of the steps and of start() / onlineResult().
enum KernelResult : int {
    ResultContinue = 0,
    ResultApproved = 1,       // TC
    ResultDeclined = 2,       // AAC
    ResultGoOnline = 3,       // ARQC, waits for onlineResult()
    ResultDeclineOffline = 4, // continue with completion mode 4
    ResultLogRead = 9,
    ResultError = -1,
    ResultFallback = -2,
    ResultCancelled = -3,
    ResultTimedOut = -4,
    ResultCommFailure = -5,
};
const char *resultName(int result);

enum class OdaMethod { None, Sda, Dda, Cda };

// The per-transaction record the entry points fill in.
struct TransactionRecord
{
    std::uint8_t type = 0;
    std::uint8_t lastStep = 7;
    std::uint8_t amountMode = 1;
    bool forceOnline = false;
    bool accountTypeRequest = false;
    std::vector<std::uint8_t> scriptResults;
    bool advice = false;
    bool onlinePin = false;
    std::array<char, 2> authorisationResponseCode{};
    std::vector<std::uint8_t> issuerData;
    int completionMode = 0;
    int result = 0;
};

// TVR (95) and TSI (9B) bits as (byte index from 1, bit).
namespace tvr {
inline constexpr std::uint16_t OdaNotPerformed = 0x0180, SdaFailed = 0x0140,
                               IccDataMissing = 0x0120, OnExceptionFile = 0x0110,
                               DdaFailed = 0x0108, CdaFailed = 0x0104;
inline constexpr std::uint16_t DifferentVersions = 0x0280, Expired = 0x0240,
                               NotYetEffective = 0x0220, ServiceNotAllowed = 0x0210,
                               NewCard = 0x0208;
inline constexpr std::uint16_t CvmNotSuccessful = 0x0380, UnrecognisedCvm = 0x0340,
                               PinTryLimitExceeded = 0x0320, PinPadNotWorking = 0x0310,
                               PinNotEntered = 0x0308, OnlinePinEntered = 0x0304;
inline constexpr std::uint16_t ExceedsFloorLimit = 0x0480, LowerOfflineLimit = 0x0440,
                               UpperOfflineLimit = 0x0420, RandomlySelected = 0x0410,
                               MerchantForcedOnline = 0x0408;
inline constexpr std::uint16_t DefaultTdolUsed = 0x0580, IssuerAuthFailed = 0x0540,
                               ScriptFailedBefore = 0x0520, ScriptFailedAfter = 0x0510;
} // namespace tvr
namespace tsi {
inline constexpr std::uint16_t OdaPerformed = 0x0180, CvmPerformed = 0x0140,
                               CardRiskPerformed = 0x0120, IssuerAuthPerformed = 0x0110,
                               TerminalRiskPerformed = 0x0108, ScriptPerformed = 0x0104;
}

// The EMV level-2 kernel: one chip-card transaction at a time through a card interface.
class Kernel
{
public:
    explicit Kernel(CardInterface &card, const std::string &overrideDir = {});

    static const char *version() { return "20091110-EMV4.2a"; }

    // Loads the parameters and installs the host callbacks. Returns 0 or -1.
    int configure();
    void setAmount(std::uint32_t fen) { m_amount = fen; }
    // Runs a transaction from the start. Results as in KernelResult.
    int start();
    // The host's answer: 8A 02 ARC, then issuer data (91, 71, 72).
    int onlineResult(const std::uint8_t *response, std::size_t length);

    const std::vector<std::uint8_t> &iccData() const { return m_iccData; }
    const std::string &track2Text() const { return m_track2Text; }
    std::string panSequenceNumber() const;
    const std::array<std::uint8_t, 8> &pinBlock() const { return m_pinBlock; }

    KernelConfig &config() { return m_config; }
    DataStore &store() { return m_config.store(); }
    const DataStore &store() const { return m_config.store(); }
    TerminalCallbacks &callbacks() { return m_config.callbacks(); }
    const TransactionRecord &transaction() const { return m_txn; }
    OdaMethod odaMethod() const { return m_oda; }
    bool tvrBit(std::uint16_t bit) const { return bitSet(0x95, bit); }
    bool tsiBit(std::uint16_t bit) const { return bitSet(0x9B, bit); }
    // Number of C-APDUs sent in the current transaction.
    std::size_t apduCount() const { return m_apduCount; }
    // Asks the next start() for a merchant-forced online transaction.
    void requestForceOnline(bool on) { m_forceOnlineRequest = on; }

    // Draw for random transaction selection, 1-99.
    std::function<int()> randomPercent;

private:
    struct Response
    {
        std::vector<std::uint8_t> data;
        std::uint16_t sw = 0;
    };
    enum class Cryptogram : std::uint8_t { Aac = 0x00, Tc = 0x40, Arqc = 0x80 };

    int run();
    int runStep(int step);
    int finish(int result);
    void installCallbacks();

    // Card exchange; returns 0 or -1 (the reason is remembered for the overrides).
    int transmit(std::vector<std::uint8_t> command, Response &response);
    void note(CardIo io);
    std::vector<std::uint8_t> selectCommand(std::span<const std::uint8_t> name, bool next) const;

    // Step 0
    int stepSelect();
    int selectPse(bool &blocked);
    int readDirectory(std::uint8_t sfi, int depth);
    void addFromDirectoryEntry(std::span<const std::uint8_t> entry);
    int selectByAidList();
    bool addCandidate(std::span<const std::uint8_t> adf, std::span<const std::uint8_t> fciOrEntry);
    int chooseAndInitiate();
    int finalSelect(const Candidate &candidate);
    int storeAmounts();
    int getProcessingOptions(Response &response);
    int parseGpoResponse(const Response &response);
    int notFoundResult() const;

    // Steps 1 to 5
    int stepReadRecords();
    int stepOfflineAuth();
    // INTERNAL AUTHENTICATE and its signature; 0 with `outcome` set, or a negative result.
    int internalAuthenticate(OfflineAuth &auth, OfflineAuth::Outcome &outcome);
    int stepRestrictions();
    int stepCardholderVerification();
    int stepRiskManagement();
    int performCvm(std::uint8_t code, bool &recognised, bool &supported, std::uint8_t &result);
    bool cvmConditionMet(std::uint8_t condition, std::uint8_t code,
                         std::span<const std::uint8_t> list);
    bool cvmSupported(std::uint8_t code) const;
    int readDataObject(std::uint32_t tag, std::vector<std::uint8_t> &value);

    // Steps 6 and 7
    int stepFirstGenerateAc();
    int stepCompletion();
    int generateAc(Cryptogram requested, bool second, Cryptogram &returned, bool &cdaOk);
    int tcHash(std::uint32_t dolTag);
    void runScripts(std::uint8_t templateTag);
    bool tvrMatches(std::uint32_t iacTag, std::size_t tacOffset, std::uint8_t absent) const;
    void setArc(const char *arc);

    void setBit(std::uint32_t tag, std::uint16_t bit);
    bool bitSet(std::uint32_t tag, std::uint16_t bit) const;
    void buildOutputs();

    CardInterface &m_card;
    KernelConfig m_config;
    TransactionRecord m_txn;
    int m_step = 0;
    std::uint32_t m_amount = 0;
    std::array<std::uint8_t, 8> m_pinBlock{};
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_commFailed = false;
    bool m_forceOnlineRequest = false;
    std::size_t m_apduCount = 0;

    std::vector<Candidate> m_candidates;
    OdaMethod m_oda = OdaMethod::None;
    bool m_odaUnusable = false;
    bool m_cdaFailed = false;
    std::vector<std::uint32_t> m_cardTags;
    // The data sent with GET PROCESSING OPTIONS and each GENERATE AC, byte for
    // byte: the combined signature is checked over these and nothing else.
    std::vector<std::uint8_t> m_pdolSent;
    std::vector<std::uint8_t> m_cdol1Sent;
    std::vector<std::uint8_t> m_cdol2Sent;
    std::vector<std::vector<std::uint8_t>> m_scripts71;
    std::vector<std::vector<std::uint8_t>> m_scripts72;
    std::size_t m_scriptBytes = 0;

    std::vector<std::uint8_t> m_iccData;
    std::string m_track2Text;
};

} // namespace emv
