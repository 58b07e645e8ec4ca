#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emv {

// Outcome of one reader service. Cancel and time-out are the cardholder's
// actions on the reader; Failed is a broken link to the reader or card.
enum class CardIo { Ok, Cancelled, TimedOut, Failed };

// The longest C-APDU the reader's card tunnel carries: a tunnel frame holds at
// most 245 data bytes, a CCID message of a 10-byte header, the APDU and a
// check byte.
inline constexpr std::size_t kMaxCommandApdu = 245 - 10 - 1;

// The seam through which the kernel reaches the card and the reader: the
// PC/SC device and the simulated cards both implement it.
class CardInterface
{
public:
    virtual ~CardInterface() = default;

    // Powers the card on; `atr` is empty when no card answered.
    virtual CardIo powerOn(std::vector<std::uint8_t> &atr) = 0;
    // Sends one C-APDU; `response` receives the R-APDU ending in SW1 SW2.
    virtual CardIo exchange(const std::vector<std::uint8_t> &command,
                            std::vector<std::uint8_t> &response) = 0;
    // `count` random bytes from the reader.
    virtual CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) = 0;
    // The cardholder's PIN entered on the reader, as its encrypted PIN block.
    virtual CardIo enterPin(std::vector<std::uint8_t> &pinBlock) = 0;
    // Shows a message on the reader's display.
    virtual void display(const std::string &text) = 0;
};

} // namespace emv
