/*
 * Drives one chip-card transaction as a resumable sequence of numbered steps. start() clears all
 * per-transaction state and runs from step 0. A step that returns ResultGoOnline leaves m_step at
 * the following step, so onlineResult() can resume there with the host's answer. Every card
 * command goes through transmit(), which handles T=0 status-word rounds and records cancel,
 * timeout and link failures in flags that finish() turns into the final result. configure() must
 * run before start() because it installs the callbacks the steps call.
 */
#include "Kernel.h"

#include <cstdio>
#include <optional>
#include <random>

namespace emv {

// The data store's error codes share this switch, so they must differ from every KernelResult
// value or the switch would not compile.
const char *resultName(int result)
{
    switch (result) {
    case ResultContinue:
        return "continue";
    case ResultApproved:
        return "approved offline";
    case ResultDeclined:
        return "declined";
    case ResultGoOnline:
        return "go online";
    case ResultDeclineOffline:
        return "decline without going online";
    case ResultLogRead:
        return "transaction log read";
    case ResultFallback:
        return "fallback";
    case ResultCancelled:
        return "cancelled";
    case ResultTimedOut:
        return "timed out";
    case ResultCommFailure:
        return "communication failure";
    case DataStore::kFull:
        return "data store full";
    case DataStore::kDuplicate:
        return "duplicate data object";
    default:
        return "error";
    }
}

Kernel::Kernel(CardInterface &card, const std::string &overrideDir)
    : m_card(card)
    , m_config(overrideDir)
{
    // generator() % 99 yields 0..98, so adding 1 gives the 1..99 draw. The generator is seeded
    // once per thread, and the public std::function can be replaced with a fixed draw.
    randomPercent = [] {
        thread_local std::mt19937 generator{std::random_device{}()};
        return int(generator() % 99) + 1;
    };
}

// Callbacks are installed after loading and replace those of the configuration. Resetting m_step
// makes onlineResult() refuse until a transaction goes online.
int Kernel::configure()
{
    const int rc = m_config.configure();
    installCallbacks();
    m_step = 0;
    return rc;
}

void Kernel::installCallbacks()
{
    TerminalCallbacks &cb = m_config.callbacks();
    cb.getAmounts = [this](std::uint32_t &authorised, std::uint32_t &other) {
        std::printf("trans amount[%d]fen\n", int(m_amount));
        authorised = m_amount;
        other = 0;
        return 0;
    };
    cb.getPin = [this](int mode, std::uint8_t *buffer, bool) {
        // The reader only yields a PIN block encrypted for the host: offline
        // PIN cannot be served, so those modes answer "PIN pad not working".
        if (mode != PinOnline)
            return kPinPadNotWorking;
        // The reader's block must be exactly 8 bytes, the size of m_pinBlock. Any other size fails
        // and leaves the stored block unchanged.
        std::vector<std::uint8_t> block;
        const CardIo io = m_card.enterPin(block);
        // Noting the failure lets finish() report cancel, timeout or link failure instead of a
        // plain error.
        if (io != CardIo::Ok) {
            note(io);
            return -1;
        }
        if (block.size() != m_pinBlock.size())
            return -1;
        std::copy(block.begin(), block.end(), m_pinBlock.begin());
        if (buffer)
            std::copy(block.begin(), block.end(), buffer);
        // Returns the block length.
        return 8;
    };
    // The remaining callbacks answer fixed values; messages print to stdout.
    cb.referral = [](const std::string &) { return 0; };
    cb.accountType = [] { return 1; };
    cb.nextSequenceCounter = [] { return nextTransactionSequenceCounter(); };
    cb.cardholderId = [](int, const std::string &) { return 1; };
    cb.message = [](const std::string &text, int) {
        std::printf("%s\n", text.c_str());
        return 1;
    };
    cb.selectApplication = [](const std::vector<std::string> &) { return 0; };
}

int Kernel::start()
{
    m_txn = TransactionRecord{};
    // Copied only here, so requestForceOnline() affects the next start(), not a transaction
    // already running.
    m_txn.forceOnline = m_forceOnlineRequest;
    m_cancelled = m_timedOut = m_commFailed = false;
    m_apduCount = 0;
    m_step = 0;
    m_oda = OdaMethod::None;
    m_odaUnusable = m_cdaFailed = false;
    m_cardTags.clear();
    m_pdolSent.clear();
    m_cdol1Sent.clear();
    m_cdol2Sent.clear();
    m_scripts71.clear();
    m_scripts72.clear();
    m_scriptBytes = 0;
    m_candidates.clear();
    store().clearObjects();
    const int result = run();
    // Outputs are rebuilt after every run, whatever the result.
    buildOutputs();
    return result;
}

int Kernel::onlineResult(const std::uint8_t *response, std::size_t length)
{
    if (m_step == 0)
        return ResultError; // no transaction waits for the host
    // Mode 6 tells stepCompletion() that a host answer arrived.
    m_txn.completionMode = 6;
    m_txn.authorisationResponseCode = {'\0', '\0'};
    // Bytes 0-1 are the 8A 02 header. For example, 8A 02 30 30 91 ... gives ARC "00" and issuer
    // data from byte 4. Input shorter than 4 bytes leaves a zero ARC.
    if (response && length >= 4)
        m_txn.authorisationResponseCode = {char(response[2]), char(response[3])};
    m_txn.issuerData.clear();
    if (response && length >= 5)
        m_txn.issuerData.assign(response + 4, response + length);
    // Flags set before going online must not override this completion's result.
    m_cancelled = m_timedOut = m_commFailed = false;
    const int result = run();
    buildOutputs();
    return result;
}

// Runs steps from m_step. Approved, declined, log-read and negative results end the transaction
// and reset m_step. For example, if step 6 returns GoOnline, m_step becomes 7 and the loop stops,
// so the next run starts at completion.
int Kernel::run()
{
    int result = ResultContinue;
    while (m_step <= m_txn.lastStep) {
        result = runStep(m_step);
        if (result < 0 || result == ResultApproved || result == ResultDeclined ||
            result == ResultLogRead) {
            m_step = 0;
            break;
        }
        ++m_step;
        if (result == ResultGoOnline)
            break;
        // Decline-offline continues into the next step, with mode 4 making completion request an
        // AAC.
        if (result == ResultDeclineOffline)
            m_txn.completionMode = 4;
    }
    if (m_step > m_txn.lastStep)
        m_step = 0;
    return finish(result);
}

int Kernel::finish(int result)
{
    // Sticky link flags override any step result, with cancel first, then timeout, then
    // communication failure.
    if (m_cancelled)
        result = ResultCancelled;
    else if (m_timedOut)
        result = ResultTimedOut;
    else if (m_commFailed)
        result = ResultCommFailure;
    // Any negative outcome ends the transaction, so onlineResult() is then refused.
    if (result < 0)
        m_step = 0;
    m_txn.result = result;
    return result;
}

// run() relies on m_step matching these cases; any number past 7 is an error.
int Kernel::runStep(int step)
{
    switch (step) {
    case 0:
        return stepSelect();
    case 1:
        return stepReadRecords();
    case 2:
        return stepOfflineAuth();
    case 3:
        return stepRestrictions();
    case 4:
        return stepCardholderVerification();
    case 5:
        return stepRiskManagement();
    case 6:
        return stepFirstGenerateAc();
    case 7:
        return stepCompletion();
    default:
        return ResultError;
    }
}

void Kernel::note(CardIo io)
{
    // Ok leaves the flags alone, so an earlier failure stays recorded.
    switch (io) {
    case CardIo::Ok:
        break;
    case CardIo::Cancelled:
        m_cancelled = true;
        break;
    case CardIo::TimedOut:
        m_timedOut = true;
        break;
    case CardIo::Failed:
        m_commFailed = true;
        break;
    }
}

namespace {

// Caps the status-word rounds per command, so repeated 61xx or 6Cxx answers cannot loop forever.
constexpr int kMaxExchangeRounds = 8;

// Case 2 and case 4 commands end with Le; only they can be asked again with
// the length the card announced.
bool endsWithLe(const std::vector<std::uint8_t> &command)
{
    // Byte 4 is Lc, and the command ends with Le exactly when its size is 5 + Lc + 1. For example,
    // 00 88 00 00 04, 4 data bytes and 00 make 10 bytes.
    return command.size() == 5 || (command.size() > 5 && command.size() == 6u + command[4]);
}

std::vector<std::uint8_t> getResponse(std::uint8_t length)
{
    return {0x00, 0xC0, 0x00, 0x00, length};
}

} // namespace

int Kernel::transmit(std::vector<std::uint8_t> command, Response &response)
{
    // Reset first, so a failing call never leaves an old answer behind.
    response = Response{};
    // A command the reader cannot carry is refused here, as a card error: the
    // reader would report it as a broken link.
    if (command.size() > kMaxCommandApdu)
        return -1;
    // T=0 cards answer a case 4 command with 61xx (xx bytes to fetch, possibly
    // after some data already sent) or with a warning 62xx/63xx whose data is
    // fetched with GET RESPONSE; the warning then stands for the whole answer.
    // 6Cxx asks for the same command again with Le = xx.
    const bool case4 = command.size() > 5 && endsWithLe(command);
    std::optional<std::uint16_t> warning;
    std::vector<std::uint8_t> data;
    for (int round = 0; round < kMaxExchangeRounds; ++round) {
        std::vector<std::uint8_t> raw;
        // Every round, repeats and GET RESPONSE included, counts toward apduCount().
        ++m_apduCount;
        const CardIo io = m_card.exchange(command, raw);
        if (io != CardIo::Ok) {
            note(io);
            return -1;
        }
        // An answer without both status bytes counts as a broken link.
        if (raw.size() < 2) {
            m_commFailed = true;
            return -1;
        }
        const std::uint8_t sw1 = raw[raw.size() - 2];
        const std::uint8_t sw2 = raw[raw.size() - 1];
        const std::uint16_t sw = std::uint16_t(sw1 << 8 | sw2);
        // The wrong-length answer's data is dropped, because the repeat happens before the append.
        if (sw1 == 0x6C && endsWithLe(command)) {
            command.back() = sw2;
            continue;
        }
        // Data accumulates across rounds, so chained 61xx answers join into one response.
        data.insert(data.end(), raw.begin(), raw.end() - 2);
        if (sw1 == 0x61) {
            command = getResponse(sw2);
            continue;
        }
        // Only a data-less warning on the first round of a case-4 command triggers the extra
        // fetch. The warning is then reported instead of the later status word.
        if ((sw1 == 0x62 || sw1 == 0x63) && raw.size() == 2 && case4 && round == 0) {
            warning = sw;
            command = getResponse(0x00);
            continue;
        }
        response.data = std::move(data);
        response.sw = warning ? *warning : sw;
        return 0;
    }
    // Running out of rounds sets no link flag, so finish() keeps the step's own result.
    return -1;
}

std::vector<std::uint8_t> Kernel::selectCommand(std::span<const std::uint8_t> name, bool next) const
{
    // Zero-filled to header, name and Le, so CLA 00 and the trailing Le need no assignment.
    std::vector<std::uint8_t> cmd(5 + name.size() + 1, 0x00);
    cmd[1] = 0xA4;
    cmd[2] = 0x04;
    cmd[3] = next ? 0x02 : 0x00;
    cmd[4] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), cmd.begin() + 5);
    return cmd; // Le 00 last
}

void Kernel::setBit(std::uint32_t tag, std::uint16_t bit)
{
    std::uint8_t *value = store().valueFor(tag);
    // The high byte is the 1-based byte index and the low byte the mask. For example, tvr::Expired
    // 0x0240 ORs 40 into index 1. A missing or short value is left unchanged.
    const std::size_t index = (bit >> 8) - 1;
    if (value && index < store().get(tag).size())
        value[index] |= std::uint8_t(bit);
}

bool Kernel::bitSet(std::uint32_t tag, std::uint16_t bit) const
{
    const auto value = store().get(tag);
    const std::size_t index = (bit >> 8) - 1;
    // A missing or short value reads as clear.
    return index < value.size() && (value[index] & std::uint8_t(bit)) != 0;
}

void Kernel::buildOutputs()
{
    static const std::uint32_t tags[] = {0x82,   0x9F36, 0x9F26, 0x9F27, 0x9F33, 0x95, 0x9F37,
                                         0x9F02, 0x9F03, 0x9F1A, 0x5F2A, 0x9A,   0x9C, 0x9F10};
    m_iccData.assign(1024, 0);
    const int n = store().buildList(tags, std::size(tags), m_iccData.data(), m_iccData.size());
    // A result of zero or below leaves an empty list.
    m_iccData.resize(n > 0 ? std::size_t(n) : 0);
    m_track2Text.clear();
    const auto track2 = store().get(0x57);
    if (!track2.empty()) {
        // The extra byte leaves room for a terminator, which pop_back then drops.
        std::string hex(track2.size() * 2 + 1, '\0');
        packedToHex(track2.data(), track2.size(), hex.data());
        hex.pop_back();
        m_track2Text = hex;
    }
}

std::string Kernel::panSequenceNumber() const
{
    const auto psn = store().get(0x5F34);
    if (psn.empty())
        return "000";
    char text[4];
    // A leading 0 plus both nibbles: byte 01 gives "001", and nibbles above 9 print as A-F.
    std::snprintf(text, sizeof text, "0%X%X", psn[0] >> 4, psn[0] & 0x0F);
    return text;
}

} // namespace emv
