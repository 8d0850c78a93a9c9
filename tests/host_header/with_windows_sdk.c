/* A Windows host includes the SDK's audio declarations beside ffd.h, in either order
 * (FFD_FIRST or not): the two declarations of WAVEFORMATEX must not clash, the SDK's own uses
 * of it must still compile, and FFDGetWfx must take the SDK's record. */
#ifdef FFD_FIRST
#include "ffd/ffd.h"
#endif
#include <windows.h>
/* after windows.h, whose types it uses */
#include <mmreg.h>
#ifndef FFD_FIRST
#include "ffd/ffd.h"
#endif

_Static_assert(sizeof(WAVEFORMATEX) == 18, "one 18-byte record");

typedef MMRESULT (*wave_out_open)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
wave_out_open open_wave_out = waveOutOpen;

FFD_RESULT get_format(FFD_PFN_GetWfx get_wfx, FFD_HANDLE handle, WAVEFORMATEX* format) {
    LPWAVEFORMATEX sdk_pointer = format;
    return get_wfx(handle, sdk_pointer, (FFD_DWORD)sizeof *format);
}
