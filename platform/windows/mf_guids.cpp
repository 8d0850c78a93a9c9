// mf_guids.cpp - the Media Foundation keys that mingw-w64's headers and libmfuuid leave out.
//
// Selectany: should a later libmfuuid bring the same key, the linker keeps one copy instead
// of failing on a duplicate symbol.
#include "platform/mf.h"

// {6C990D34-BB8E-477A-8598-0D5D96FCD88A}: the presentation descriptor's total file size.
extern "C" const GUID DECLSPEC_SELECTANY MF_PD_TOTAL_FILE_SIZE = {
    0x6c990d34, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};

// mfapi.h gives Vista's version below _WIN32_WINNT 0x0601, and MFStartup on anything newer
// refuses it; the platform target defines the API level, this keeps it from slipping.
static_assert(MF_VERSION == 0x20070, "build with _WIN32_WINNT=0x0601 or higher");
