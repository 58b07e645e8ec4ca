// KVTDLL.dll as the program sees it on Windows: loaded by file name from the
// program's folder, its functions looked up by name, on a machine with no
// signature pad. Nothing here may block: each call runs on a thread of its own
// with a generous bound, so a call that waits for a pad shows as a failure
// instead of hanging the run.
#include "CheckLog.h"
#include "KVTHid.h"

#include <windows.h>

#include <string>

namespace {

using DetectFn = bool (*)();
using ReadFn = bool (*)(short *, short *, bool *);
using CancelFn = bool (*)();
using IntFn = int (*)();

constexpr DWORD kBoundMs = 20000;

CheckLog g_log;

// Runs `call` on another thread; false when it has not returned within the
// bound (the process then ends at finish(), leaving the thread behind).
template <typename Call> bool returnsInTime(Call call)
{
    struct Job
    {
        Call call;
        static DWORD WINAPI run(void *self)
        {
            static_cast<Job *>(self)->call();
            return 0;
        }
    };
    auto *job = new Job{call};
    HANDLE thread = CreateThread(nullptr, 0, &Job::run, job, 0, nullptr);
    if (!thread)
        return false;
    const bool done = WaitForSingleObject(thread, kBoundMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (done)
        delete job;
    return done;
}

std::size_t countOf(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

struct Library
{
    HMODULE module = nullptr;
    template <typename Fn> Fn get(const char *name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    }
};

void loadsByNameFromTheProgramFolder(Library &lib)
{
    lib.module = LoadLibraryW(L"KVTDLL.dll");
    if (!g_log.check(lib.module != nullptr, "LoadLibraryW(\"KVTDLL.dll\") from the program folder"))
        return;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(lib.module, path, MAX_PATH);
    const std::wstring file(path);
    g_log.check(file.size() > 11 && file.substr(file.size() - 11) == L"\\KVTDLL.dll",
                "the module loaded is KVTDLL.dll");
}

void exportsItsNames(const Library &lib)
{
    for (const char *name :
         {"DetectDevice", "ReadDevice", "CancelRead", "fnKVTDLL", "nKVTDLL", "kvt"})
        g_log.check(lib.get<void *>(name) != nullptr, std::string("export ") + name);
    // Names are exported undecorated: the program looks them up as written.
    g_log.check(lib.get<void *>("_DetectDevice") == nullptr &&
                    lib.get<void *>("DetectDevice@0") == nullptr,
                "no decorated DetectDevice");
}

void answersItsConstants(const Library &lib)
{
    const auto fn = lib.get<IntFn>("fnKVTDLL");
    const auto *n = lib.get<int *>("nKVTDLL");
    if (fn)
        g_log.equal(fn(), 42, "fnKVTDLL()");
    if (n)
        g_log.equal(*n, 0, "nKVTDLL");
}

void detectFindsNoPad(const Library &lib, const KVTHid &hid)
{
    const auto detect = lib.get<DetectFn>("DetectDevice");
    if (!detect)
        return;
    for (int round = 1; round <= 2; ++round) {
        const std::size_t before = countOf(hid.logText(), "Device not detected\r\n");
        bool found = true;
        const bool returned = returnsInTime([&] { found = detect(); });
        const std::string which = "DetectDevice call " + std::to_string(round);
        g_log.check(returned, which + " returns");
        g_log.check(!found, which + " finds no pad");
        // Each call runs a full search through SetupAPI and says so.
        g_log.equal(std::int64_t(countOf(hid.logText(), "Device not detected\r\n")),
                    std::int64_t(before + 1), which + " searched once");
        g_log.check(hid.logText().find("SetupDiDestroyDeviceInfoList: ") != std::string::npos,
                    which + " released its device set");
        g_log.check(!hid.deviceFound() && hid.devicePath().empty(), which + " keeps no device");
    }
}

// Out parameters keep these values when ReadDevice fails.
struct Sample
{
    short x = 0x1357;
    short y = 0x2468;
    bool pen = true;
    bool untouched() const { return x == 0x1357 && y == 0x2468 && pen; }
};

void readFailsAtOnceWithoutAPad(const Library &lib, const KVTHid &hid, const char *when)
{
    const auto read = lib.get<ReadFn>("ReadDevice");
    if (!read)
        return;
    const std::size_t before = countOf(hid.logText(), "Device not detected\r\n");
    Sample s;
    bool got = true;
    const bool returned = returnsInTime([&] { got = read(&s.x, &s.y, &s.pen); });
    const std::string which = std::string("ReadDevice ") + when;
    g_log.check(returned, which + " returns without a pad");
    g_log.check(!got, which + " is false");
    g_log.check(s.untouched(), which + " leaves x, y and pen alone");
    // Without an earlier detection, a read looks for the pad first.
    g_log.equal(std::int64_t(countOf(hid.logText(), "Device not detected\r\n")),
                std::int64_t(before + 1), which + " searched for the pad");
}

void cancelWithNoReaderWaiting(const Library &lib, const KVTHid &hid)
{
    const auto cancel = lib.get<CancelFn>("CancelRead");
    const auto detect = lib.get<DetectFn>("DetectDevice");
    if (!cancel || !detect)
        return;
    bool accepted = false;
    g_log.check(returnsInTime([&] { accepted = cancel(); }), "CancelRead returns");
    g_log.check(accepted, "CancelRead is true");
    g_log.check(returnsInTime([&] { accepted = cancel(); }), "a second CancelRead returns");
    readFailsAtOnceWithoutAPad(lib, hid, "after CancelRead");
    bool found = true;
    g_log.check(returnsInTime([&] { found = detect(); }) && !found,
                "DetectDevice after CancelRead finds no pad");
}

} // namespace

int main()
{
    Library lib;
    loadsByNameFromTheProgramFolder(lib);
    if (!lib.module)
        return g_log.finish();
    exportsItsNames(lib);
    answersItsConstants(lib);
    const auto *hid = lib.get<const KVTHid *>("kvt");
    if (g_log.check(hid != nullptr, "the library's pad object")) {
        readFailsAtOnceWithoutAPad(lib, *hid, "before any detection");
        detectFindsNoPad(lib, *hid);
        readFailsAtOnceWithoutAPad(lib, *hid, "after a failed detection");
        cancelWithNoReaderWaiting(lib, *hid);
    }
    // The program unloads the library after calibration and loads it again.
    g_log.check(FreeLibrary(lib.module) != 0, "FreeLibrary");
    Library again;
    again.module = LoadLibraryW(L"KVTDLL.dll");
    if (g_log.check(again.module != nullptr, "loads again after unloading")) {
        const auto detect = again.get<DetectFn>("DetectDevice");
        bool found = true;
        g_log.check(detect && returnsInTime([&] { found = detect(); }) && !found,
                    "DetectDevice after reloading finds no pad");
        FreeLibrary(again.module);
    }
    const int status = g_log.finish();
    // A call still blocked on its thread must not keep the process alive.
    ExitProcess(UINT(status));
}
