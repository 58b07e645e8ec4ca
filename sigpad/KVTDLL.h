#pragma once

// The signature pad driver: finds a supported USB pen pad among the HID devices
// and hands over its pen samples. Plain C interface; the program loads the
// library at run time and looks the functions up by name.

#if defined(_WIN32)
#if defined(KVTDLL_EXPORTS)
#define KVTDLL_API __declspec(dllexport)
#else
#define KVTDLL_API __declspec(dllimport)
#endif
#else
#define KVTDLL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// The library serves one thread at a time: DetectDevice or ReadDevice called
// while another thread is inside one of them is refused at once (false, out
// parameters untouched) and changes nothing of the first caller's reading.

// Looks for a supported pad (a full search every call), remembers the result
// for ReadDevice and prints "DetectDevice()->True" or "->False". True only for
// a pad that could be opened for reading; DeviceStatus tells a pad that is
// missing from one that is there but cannot be read. Also drops a CancelRead
// that no read has taken yet.
KVTDLL_API bool DetectDevice(void);

// Waits for the pad's next pen sample. True for a pen sample, with its raw
// coordinates and whether the pen touches the surface; reports that are not
// pen samples (status or vendor reports) are passed over. False, leaving the
// out parameters alone, when no pad is found (at once) or when the read fails
// (pad unplugged, CancelRead).
KVTDLL_API bool ReadDevice(short *x, short *y, bool *pen);

enum KVTDeviceStatus {
    KVT_NO_DEVICE = 0,
    KVT_DEVICE_READY = 1,
    // A supported pad is attached but its device node cannot be opened (on
    // Linux: no access to /dev/hidrawN).
    KVT_DEVICE_UNREADABLE = 2
};

// What the last detection found, as a KVTDeviceStatus.
KVTDLL_API int DeviceStatus(void);

// Wakes a ReadDevice blocked in another thread; it returns false. When no read
// is waiting, the next ReadDevice returns false at once instead.
KVTDLL_API bool CancelRead(void);

KVTDLL_API int fnKVTDLL(void);
KVTDLL_API extern int nKVTDLL;

#ifdef __cplusplus
}

class KVTDLL_API CKVTDLL
{
public:
    CKVTDLL();
    CKVTDLL &operator=(const CKVTDLL &other);
};
#endif
