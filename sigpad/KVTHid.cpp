/*
 * Holds the parts of KVTHid that no platform backend supplies: checking a vendor and product ID
 * against kSupportedPads, logging each line both to standard output and to the kept log text, and
 * warning when the caps name a mouse or keyboard. It also defines kvt, the single instance the
 * library's exports use.
 */
#include "KVTHid.h"

#include "SupportedPads.h"

#include <cstdio>

namespace {
constexpr std::uint16_t kGenericDesktop = 0x01;
constexpr std::uint16_t kMouse = 0x02;
constexpr std::uint16_t kKeyboard = 0x06;
} // namespace

// A linear scan, so a pair listed twice still matches, and an empty table matches nothing.
bool KVTHid::isSupportedPad(std::uint16_t vendorId, std::uint16_t productId)
{
    for (const SupportedPad &pad : kSupportedPads) {
        if (pad.vendorId == vendorId && pad.productId == productId)
            return true;
    }
    return false;
}

void KVTHid::log(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // The log text keeps CR LF endings whatever the platform, as logText() promises.
    m_logText += line;
    m_logText += "\r\n";
}

// The system keeps mice and keyboards to itself: a pad that reports itself as
// one may deliver nothing to an application.
void KVTHid::warnIfSystemDevice()
{
    // This only warns when the usage page is generic desktop and the usage is mouse or keyboard.
    if (m_caps.usagePage != kGenericDesktop ||
        (m_caps.usage != kMouse && m_caps.usage != kKeyboard))
        return;
    const std::string stars(25, '*');
    log(std::string());
    log(stars);
    log(std::string("The device is a system ") + (m_caps.usage == kMouse ? "mouse" : "keyboard") +
        ".");
    log("Windows 2000 and Windows XP don't allow applications");
    log("to directly request Input reports from or ");
    log("write Output reports to these devices.");
    log(stars);
    log(std::string());
}

KVTHid kvt;
