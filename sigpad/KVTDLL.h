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

// Looks for a supported pad (a full search every call), remembers the result
// for ReadDevice and prints "DetectDevice()->True" or "->False". Also drops a
// CancelRead that no read has taken yet.
KVTDLL_API bool DetectDevice(void);

// Waits for the pad's next input report. True for a pen sample, with its raw
// coordinates and whether the pen touches the surface. False, leaving the out
// parameters alone, when no pad is found (at once), when the read fails (pad
// unplugged, CancelRead) or when the report is not a pen sample.
KVTDLL_API bool ReadDevice(short *x, short *y, bool *pen);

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
