#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Keeps other copies of the program off the PC/SC reader while one of them
// loads firmware or keys. A load goes chunk by chunk, each chunk an exchange
// that lets the reader go; a copy started meanwhile (for an order, say) would
// otherwise put its own frames between two chunks and break the load off
// halfway. The lock is a file beside the program's data: a load holds it from
// its first chunk to its end, and every exchange of another process holds it
// for that exchange. Both wait for it a bounded time; a lock left by a process
// that died is taken over.
class ReaderLoadLock
{
public:
    enum class Use {
        Load,     // for a whole firmware or key load
        Exchange, // for one exchange; free while this process runs the load
    };
    // Another process's exchange ends within its frame's time-out; a load
    // waits for the ordinary ones, not for a cardholder.
    static constexpr int LoadWaitMs = 10000;
    // Leaves a command its own time within its watchdog.
    static constexpr int ExchangeWaitMs = 4000;

    explicit ReaderLoadLock(Use use, int waitMs = -1);
    ~ReaderLoadLock();
    ReaderLoadLock(const ReaderLoadLock &) = delete;
    ReaderLoadLock &operator=(const ReaderLoadLock &) = delete;

    bool isHeld() const { return m_held; }

    // The lock file: beside the settings, the firmware package and the
    // installer, where every copy of the program of this user looks.
    static QString path();

private:
    std::unique_ptr<QLockFile> m_file;
    Use m_use;
    bool m_held = false;
};
