/*
 * Drops the two file-access override capabilities from the thread's effective set with raw capget
 * and capset, saving the sets it read so the destructor can write them back. It becomes inactive
 * only when capget or capset fails.
 */
#include "NoAccessOverride.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
__user_cap_header_struct header()
{
    return {_LINUX_CAPABILITY_VERSION_3, 0};
}

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
} // namespace

NoAccessOverride::NoAccessOverride()
{
    __user_cap_header_struct h = header();
    if (syscall(SYS_capget, &h, m_saved) != 0) {
        m_active = false;
        return;
    }
    if (!(m_saved[0].effective & kOverrides))
        return;
    // Only effective bits are cleared and the permitted set keeps them, so the destructor may
    // raise them again.
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~kOverrides;
    h = header();
    m_dropped = syscall(SYS_capset, &h, reduced) == 0;
    m_active = m_dropped;
}

NoAccessOverride::~NoAccessOverride()
{
    if (!m_dropped)
        return;
    __user_cap_header_struct h = header();
    syscall(SYS_capset, &h, m_saved);
}
