/*
 * Counts passed and failed checks, printing each failure's description at once and flushing stdout
 * so it shows even if the program stops right after. finish turns the counts into the exit code.
 */
#include "CheckLog.h"

#include <cstdio>

bool CheckLog::check(bool ok, const std::string &what)
{
    if (ok) {
        ++m_passed;
    } else {
        ++m_failed;
        std::printf("FAIL: %s\n", what.c_str());
        std::fflush(stdout);
    }
    return ok;
}

bool CheckLog::equal(const std::string &actual, const std::string &expected,
                     const std::string &what)
{
    return check(actual == expected,
                 what + "\n    actual:   " + actual + "\n    expected: " + expected);
}

bool CheckLog::equal(std::int64_t actual, std::int64_t expected, const std::string &what)
{
    return equal(std::to_string(actual), std::to_string(expected), what);
}

int CheckLog::finish() const
{
    std::printf("%d passed, %d failed\n", m_passed, m_failed);
    std::fflush(stdout);
    // A run that checked nothing also returns 1.
    return m_failed == 0 && m_passed > 0 ? 0 : 1;
}
