#pragma once

#include <linux/capability.h>

// Takes away the calling thread's power to open files whatever their
// permissions say (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a test
// running as root meets a device node the way a user does; threads started
// meanwhile inherit it. Gives it back when destroyed. Without root there is
// nothing to take away.
class NoAccessOverride
{
public:
    NoAccessOverride();
    ~NoAccessOverride();
    NoAccessOverride(const NoAccessOverride &) = delete;
    NoAccessOverride &operator=(const NoAccessOverride &) = delete;

    // False when the capabilities were there and could not be dropped.
    bool isActive() const { return m_active; }

private:
    bool m_active = true;
    bool m_dropped = false;
    __user_cap_data_struct m_saved[2] = {};
};
