#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emv {

// Answers of the PIN slot besides a digit count.
inline constexpr int kPinBypassed = -2;
inline constexpr int kPinPadNotWorking = -3;

// PIN entry modes of slot 2.
enum PinMode { PinOffline = 1, PinOfflineLastTry = 2, PinOnline = 3 };

// The 15 functions through which the kernel reaches the host program.
struct TerminalCallbacks
{
    std::function<int(std::uint32_t &authorised, std::uint32_t &other)> getAmounts; // 1
    std::function<int(int mode, std::uint8_t *buffer, bool retry)> getPin;          // 2
    std::function<int(const std::string &pan)> referral;                            // 3
    std::function<int()> accountType;                                               // 4
    std::function<std::uint32_t()> nextSequenceCounter;                             // 5
    std::function<int(int type, const std::string &number)> cardholderId;           // 6
    std::function<int(const std::string &text, int timeoutSeconds)> message;        // 7
    std::function<int(const std::vector<std::string> &labels)> selectApplication;   // 8
    std::function<int(const char *text, std::size_t count, std::uint8_t *out, bool rightAlign)>
        hexToPacked;                                                                       // 9
    std::function<void(const std::uint8_t *in, std::size_t count, char *out)> packedToHex; // 10
    std::function<std::uint32_t(const std::uint8_t *in)> beToNumber;                       // 11
    std::function<void(std::uint32_t value, std::uint8_t *out)> numberToBe;                // 12
    std::function<std::uint64_t(const std::uint8_t *in, std::size_t count)> bcdToNumber;   // 13
    std::function<int()> reserved14;                                                       // 14
    std::function<void()> reserved15;                                                      // 15
};

// Slot 9: hex digits (0-9, A-F, a-f) to packed bytes; with rightAlign and an
// odd count the first nibble is zero. Returns the bytes written or -1.
int hexToPacked(const char *text, std::size_t count, std::uint8_t *out, bool rightAlign);
// Slot 10: upper-case hex digits followed by a zero byte (out holds 2n+1).
void packedToHex(const std::uint8_t *in, std::size_t count, char *out);
// Slots 11 to 13.
std::uint32_t beToNumber(const std::uint8_t *in);
void numberToBe(std::uint32_t value, std::uint8_t *out);
std::uint64_t bcdToNumber(const std::uint8_t *in, std::size_t count);

// Process-wide transaction sequence counter, first value 1.
std::uint32_t nextTransactionSequenceCounter();

} // namespace emv
