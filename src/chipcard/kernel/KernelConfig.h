#pragma once

#include "DataStore.h"
#include "KernelFiles.h"
#include "TerminalCallbacks.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emv {

// One terminal application of "kernel.app" (24 bytes in the arena).
struct AidEntry
{
    std::array<std::uint8_t, 16> aid{};
    std::uint8_t length = 0;
    std::uint8_t partialMatch = 0;
    std::array<std::uint8_t, 2> recordBytes76{};
    std::uint32_t recordOffset = 0;
};

// One candidate application found on the card (68 bytes in the arena).
struct Candidate
{
    std::array<std::uint8_t, 16> adfName{};
    std::uint8_t adfLength = 0;
    std::array<std::uint8_t, 20> label{};
    std::uint8_t labelLength = 0;
    std::array<std::uint8_t, 20> preferredName{};
    std::uint8_t preferredLength = 0;
    std::uint8_t priority = 0;
    std::uint8_t selectable = 1;
    std::uint32_t recordOffset = 0;
};

using CaKeyRecord = std::array<std::uint8_t, KernelFiles::kCaRecordSize>;

// The kernel's parameters, files, data object store and host callbacks.
class KernelConfig
{
public:
    static constexpr std::size_t kActiveBlockSize = 68;
    static constexpr std::size_t kAidEntrySize = 24;
    static constexpr std::size_t kCandidateEntrySize = 68;
    static constexpr std::size_t kMaxCandidates = 16;

    explicit KernelConfig(const std::string &overrideDir = {});

    // Path block, general options and AID list. Returns 0 or -1.
    int configure();
    // Makes the application record at `offset` the active parameter set and
    // stores its data objects. Returns 0 or a store error.
    int loadApplication(std::uint32_t offset, std::span<const std::uint8_t> unpredictableNumber);
    // Restores the general option block of record 0.
    void restoreGeneralOptions() { m_active = m_general; }

    bool option(std::size_t byte, std::uint8_t bit) const
    {
        return byte < kActiveBlockSize && (m_active[byte] & bit) != 0;
    }
    const std::array<std::uint8_t, kActiveBlockSize> &active() const { return m_active; }
    std::uint8_t generalOption() const { return m_generalOption; }

    std::optional<CaKeyRecord> findCaKey(std::span<const std::uint8_t> rid, std::uint8_t index,
                                         bool verifyChecksum, bool showErrors);
    bool inExceptionFile(std::span<const std::uint8_t> pan, std::uint8_t sequenceNumber);
    bool inRevocationList(std::span<const std::uint8_t> rid, std::uint8_t index,
                          std::span<const std::uint8_t> serial);
    std::uint32_t loggedAmount(std::span<const std::uint8_t> pan, bool lastOnly);

    const std::vector<AidEntry> &aids() const { return m_aids; }
    DataStore &store() { return m_store; }
    const DataStore &store() const { return m_store; }
    KernelFiles &files() { return m_files; }
    TerminalCallbacks &callbacks() { return m_callbacks; }

    // Local time used for dates (tests set a fixed clock).
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };
    // Today as YYYYMMDD.
    std::uint32_t today() const;

private:
    bool openFile(KernelFiles::FileId id) { return m_files.open(m_files.path(id)); }

    KernelFiles m_files;
    DataStore m_store;
    TerminalCallbacks m_callbacks;
    std::vector<AidEntry> m_aids;
    std::array<std::uint8_t, kActiveBlockSize> m_active{};
    std::array<std::uint8_t, kActiveBlockSize> m_general{};
    std::uint8_t m_generalOption = 0;
};

} // namespace emv
