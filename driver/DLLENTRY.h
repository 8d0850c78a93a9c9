// DLLENTRY.h - how the library's two exports are marked. On Windows the module-definition
// file gives them their ordinals (DllMain @1, FFD_Function_Table @2); on ELF everything is
// hidden by default and these two are made visible, and the version script keeps the rest of
// the linked layers out of the dynamic symbol table.
#pragma once

#if defined(_WIN32)
#define VIVURUV_EXPORT
#else
#define VIVURUV_EXPORT __attribute__((visibility("default")))
#endif
