// Steps 4 and 5: cardholder verification and terminal risk management.
#include "Kernel.h"
#include "Tlv.h"

#include <algorithm>
#include <string>

namespace emv {

namespace {

// Folds bytes most significant first: empty gives 0 and {01, 02} gives 258. With more than four
// bytes, the leading ones shift out.
std::uint32_t bigEndian(std::span<const std::uint8_t> v)
{
    std::uint32_t n = 0;
    for (std::uint8_t b : v)
        n = (n << 8) | b;
    return n;
}

} // namespace

bool Kernel::cvmSupported(std::uint8_t code) const
{
    // Byte 2 of the 3-byte terminal capabilities 9F33 decides; any other length counts as no
    // support, except for code 20, which is always supported.
    const auto caps = store().get(0x9F33);
    const std::uint8_t b2 = caps.size() == 3 ? caps[1] : 0;
    switch (code) {
    case 0x01:
    case 0x03:
        return b2 & 0x80;
    case 0x04:
    case 0x05:
        return b2 & 0x10;
    case 0x02:
        return b2 & 0x40;
    case 0x1E:
        return b2 & 0x20;
    case 0x1F:
        return b2 & 0x08;
    case 0x20:
        return true;
    default:
        return false;
    }
}

bool Kernel::cvmConditionMet(std::uint8_t condition, std::uint8_t code,
                             std::span<const std::uint8_t> list)
{
    // A 9F35 low nibble of 4 or more counts as unattended, and 9C type 01 is cash and 09 cashback.
    // X and Y are the first two 4-byte amounts of the CVM list, which the caller guarantees is
    // longer than 8 bytes.
    const auto type = store().get(0x9F35);
    const bool unattended = !type.empty() && ((type[0] & 0x0F) >= 4);
    const auto tx = store().get(0x9C);
    const std::uint8_t txType = tx.empty() ? 0 : tx[0];
    const bool cash = txType == 0x01;
    const bool cashback = txType == 0x09;
    const std::uint32_t amount = bigEndian(store().get(0x81));
    // Amount conditions hold only when 9F42 is present and equals 5F2A.
    const bool sameCurrency =
        store().has(0x9F42) && std::ranges::equal(store().get(0x9F42), store().get(0x5F2A));
    const std::uint32_t x = bigEndian(list.subspan(0, 4));
    const std::uint32_t y = bigEndian(list.subspan(4, 4));
    switch (condition) {
    case 0x00:
        return true;
    case 0x01:
        return unattended && cash;
    case 0x02:
        return !(unattended && cash) && !(!unattended && cash) && !cashback;
    case 0x03:
        return cvmSupported(code);
    case 0x04:
        return !unattended && cash;
    case 0x05:
        return cashback;
    case 0x06:
        // Example: with X = 1000, the same currency and 500 in 81, condition 06 holds and 07 does
        // not.
        return sameCurrency && amount < x;
    case 0x07:
        return sameCurrency && amount > x;
    case 0x08:
        return sameCurrency && amount < y;
    case 0x09:
        return sameCurrency && amount > y;
    default:
        return false;
    }
}

// Performs one CVM. `result` is the CVM Results outcome byte: 00 unknown,
// 01 failed, 02 successful. Returns a negative result only on a card error.
int Kernel::performCvm(std::uint8_t code, bool &recognised, bool &supported, std::uint8_t &result)
{
    // Every CVM starts as recognised with the outcome failed; only the branches below change that.
    recognised = true;
    supported = cvmSupported(code);
    result = 0x01;
    switch (code) {
    case 0x00:
        return 0; // fail CVM processing
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x05: {
        // An unsupported offline PIN fails without asking. Otherwise the host is asked only to
        // learn of a bypass or a pad failure, and the outcome stays failed.
        if (!supported)
            return 0;
        // Offline PIN: the reader's PIN pad only produces PIN blocks for the
        // host, so the PIN slot answers "not working" and no VERIFY is sent.
        const int digits = callbacks().getPin(PinOffline, nullptr, false);
        if (digits == kPinBypassed) {
            // A bypass sets PIN not entered only with option byte 28 bit 80, while a pad failure
            // is flagged only with option byte 34 bit 01.
            if (m_config.option(28, 0x80))
                setBit(0x95, tvr::PinNotEntered);
        } else if (digits == kPinPadNotWorking || digits < 0) {
            if (m_config.option(34, 0x01))
                setBit(0x95, tvr::PinPadNotWorking);
        }
        return 0;
    }
    case 0x02: {
        if (!supported)
            return 0;
        std::uint8_t block[8];
        const int digits = callbacks().getPin(PinOnline, block, false);
        // Checked after the PIN callback: a cancel, a timeout or a communication failure during
        // PIN entry ends the transaction.
        if (m_cancelled || m_timedOut || m_commFailed)
            return ResultError;
        // An entered PIN sets the BD marker and the TVR bit, and leaves the outcome unknown (00).
        if (digits > 0) {
            const std::uint8_t marker = 1;
            if (int rc = store().set(0xBD, 1, &marker); rc < 0)
                return rc;
            setBit(0x95, tvr::OnlinePinEntered);
            m_txn.onlinePin = true;
            result = 0x00;
        } else if (digits == kPinBypassed) {
            setBit(0x95, tvr::PinNotEntered);
        } else if (m_config.option(34, 0x01)) {
            setBit(0x95, tvr::PinPadNotWorking);
        }
        return 0;
    }
    case 0x1E:
        // Signature is left unknown and no CVM is made successful, each only when supported.
        if (supported)
            result = 0x00;
        return 0;
    case 0x1F:
        if (supported)
            result = 0x02;
        return 0;
    case 0x20: {
        // Option byte 29 bit 02 makes this CVM unrecognised. Otherwise an ID type above 5 or a
        // missing number leaves it failed, and a nonzero host answer makes it successful.
        if (m_config.option(29, 0x02)) {
            recognised = false;
            return 0;
        }
        const auto type = store().get(0x9F62);
        const auto number = store().get(0x9F61);
        if (type.empty() || type[0] > 5 || number.empty())
            return 0;
        const std::string text(reinterpret_cast<const char *>(number.data()), number.size());
        if (callbacks().cardholderId(type[0], text) != 0)
            result = 0x02;
        return 0;
    }
    default:
        recognised = false;
        supported = false;
        return 0;
    }
}

int Kernel::stepCardholderVerification()
{
    DataStore &s = store();
    const auto aip = s.get(0x82);
    std::uint8_t results[3] = {0x3F, 0x00, 0x00};
    // Without a 2-byte AIP whose first byte has bit 10, 9F34 is written as 3F 00 00 and the TSI
    // bit is not set.
    if (aip.size() != 2 || !(aip[0] & 0x10))
        return s.set(0x9F34, 3, results);
    const std::vector<std::uint8_t> list(s.get(0x8E).begin(), s.get(0x8E).end());
    // Lists of up to 8 bytes carry no rules. An empty list, or one holding exactly X and Y, marks
    // ICC data missing; 1 to 7 bytes end with an error, as does an odd length.
    if (list.size() <= 8) {
        if (list.empty() || list.size() == 8) {
            setBit(0x95, tvr::IccDataMissing);
            return s.set(0x9F34, 3, results);
        }
        return ResultError;
    }
    if (list.size() % 2 != 0)
        return ResultError;
    bool succeeded = false;
    // Rules are byte pairs after X and Y. Example 42 03, 1F 03: when online PIN is unsupported,
    // condition 03 fails and that rule is skipped, then 1F succeeds if no-CVM is supported.
    for (std::size_t i = 8; i < list.size(); i += 2) {
        const std::uint8_t rule = list[i];
        const std::uint8_t code = rule & 0x3F;
        const std::uint8_t condition = list[i + 1];
        if (!cvmConditionMet(condition, code, list))
            continue;
        bool recognised = true, supported = true;
        std::uint8_t outcome = 0x01;
        if (int rc = performCvm(code, recognised, supported, outcome); rc < 0)
            return rc;
        if (!recognised)
            setBit(0x95, tvr::UnrecognisedCvm);
        results[0] = rule;
        results[1] = condition;
        results[2] = outcome;
        // Success needs an outcome other than failed from a recognised, supported CVM, so an
        // unknown outcome counts.
        if (outcome != 0x01 && recognised && supported) {
            succeeded = true;
            break;
        }
        // A failed rule without bit 40 stops the list.
        if (!(rule & 0x40))
            break; // fail cardholder verification
    }
    // After a failure 9F34 is reset to 3F 00 01 and the last attempted rule is not kept; the TSI
    // bit is set either way.
    if (!succeeded) {
        setBit(0x95, tvr::CvmNotSuccessful);
        results[0] = 0x3F;
        results[1] = 0x00;
        results[2] = 0x01;
    }
    setBit(0x9B, tsi::CvmPerformed);
    return s.set(0x9F34, 3, results);
}

int Kernel::readDataObject(std::uint32_t tag, std::vector<std::uint8_t> &value)
{
    Response r;
    // GET DATA with the tag in P1 P2. Returns 1, leaving value untouched, when the card refuses or
    // answers with a different tag.
    if (transmit({0x80, 0xCA, std::uint8_t(tag >> 8), std::uint8_t(tag), 0x00}, r) < 0)
        return ResultError;
    Tlv t;
    if (r.sw != 0x9000 || !parseSingle(r.data, t) || t.tag != tag)
        return 1;
    value.assign(t.value.begin(), t.value.end());
    return 0;
}

int Kernel::stepRiskManagement()
{
    DataStore &s = store();
    const auto pan = s.get(0x5A);
    const auto psn = s.get(0x5F34);
    // The exception file check runs only with option byte 29 bit 08; a missing PAN sequence number
    // counts as 0.
    if (m_config.option(29, 0x08) && m_config.inExceptionFile(pan, psn.empty() ? 0 : psn[0]))
        setBit(0x95, tvr::OnExceptionFile);
    if (m_config.option(31, 0x80) && m_txn.forceOnline) {
        // With option byte 34 bit 01 the host must confirm through message; otherwise merchant
        // forced online is set directly.
        if (!m_config.option(34, 0x01) || callbacks().message("是否强迫联机", 60) != 0)
            setBit(0x95, tvr::MerchantForcedOnline);
    }
    const auto aip = s.get(0x82);
    const bool aipAsks = aip.size() == 2 && (aip[0] & 0x08);
    // Floor limit, random selection and velocity checks run unless option byte 29 bit 04 is set
    // and the AIP's first byte lacks bit 08.
    if (!m_config.option(29, 0x04) || aipAsks) {
        const std::uint32_t floorLimit = bigEndian(s.get(0x9F1B));
        std::uint64_t amount = bigEndian(s.get(0x81));
        // With option byte 29 bit 10, amounts logged for this PAN are added before comparing with
        // floor limit 9F1B.
        if (m_config.option(29, 0x10))
            amount += m_config.loggedAmount(pan, m_config.option(29, 0x02));
        if (m_config.option(29, 0x80) && amount >= floorLimit)
            setBit(0x95, tvr::ExceedsFloorLimit);
        if (m_config.option(29, 0x40) && amount < floorLimit) {
            const auto &active = m_config.active();
            const double target = active[15];
            const double maxTarget = active[16];
            const std::uint32_t threshold = bigEndian(std::span(active).subspan(17, 4));
            // Target, maximum target and threshold come from active bytes 15, 16 and 17..20.
            // Example: target 20, maximum 50, threshold 1000, floor limit 5000 and amount 3000
            // give a limit of 20 + 30 × 2000 / 4000 = 35.
            const int r = randomPercent();
            bool selected = false;
            if (amount < threshold) {
                selected = r <= target;
            } else {
                const double span = double(floorLimit) - double(threshold);
                const double limit =
                    span > 0 ? target + (maxTarget - target) * (double(amount) - threshold) / span
                             : target;
                selected = r <= limit;
            }
            if (selected)
                setBit(0x95, tvr::RandomlySelected);
        }
        // Needs both offline limits 9F14 and 9F23, and reads ATC 9F36 and last online ATC 9F13
        // from the card. A missing or wrong-length answer sets ICC data missing and both limit
        // bits.
        if (m_config.option(29, 0x20) && s.has(0x9F14) && s.has(0x9F23)) {
            std::vector<std::uint8_t> atc, lastOnline;
            int rc = readDataObject(0x9F36, atc);
            if (rc < 0)
                return rc;
            if (rc == 0) {
                rc = readDataObject(0x9F13, lastOnline);
                if (rc < 0)
                    return rc;
            }
            if (rc != 0 || atc.size() != 2 || lastOnline.size() != 2) {
                setBit(0x95, tvr::IccDataMissing);
                setBit(0x95, tvr::LowerOfflineLimit);
                setBit(0x95, tvr::UpperOfflineLimit);
            } else {
                s.set(0x9F36, atc);
                s.set(0x9F13, lastOnline);
                const std::uint32_t a = bigEndian(atc);
                const std::uint32_t l = bigEndian(lastOnline);
                if (l == 0)
                    setBit(0x95, tvr::NewCard);
                // An ATC not above the last online ATC sets both limit bits. Otherwise the
                // difference is compared with the first byte of each limit: ATC 20, last online 15
                // and lower limit 3 give 5 > 3.
                if (a <= l) {
                    setBit(0x95, tvr::LowerOfflineLimit);
                    setBit(0x95, tvr::UpperOfflineLimit);
                } else {
                    const auto lower = s.get(0x9F14);
                    const auto upper = s.get(0x9F23);
                    if (!lower.empty() && a - l > lower[0])
                        setBit(0x95, tvr::LowerOfflineLimit);
                    if (!upper.empty() && a - l > upper[0])
                        setBit(0x95, tvr::UpperOfflineLimit);
                }
            }
        }
    }
    setBit(0x9B, tsi::TerminalRiskPerformed);
    return ResultContinue;
}

} // namespace emv
