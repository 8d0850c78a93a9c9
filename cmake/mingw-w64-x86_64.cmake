# Cross-build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF
#
# The posix flavour is the one whose libstdc++ has std::thread and std::mutex (the logging
# service needs both). Its runtime libraries are linked statically, so VIVURUV.DLL,
# RUZIVUZ.dll and ffdhost.exe need nothing beside them but Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIVURUV_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VIVURUV_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VIVURUV_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VIVURUV_MINGW_TRIPLET}-windres)
find_program(CMAKE_DLLTOOL NAMES ${VIVURUV_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${VIVURUV_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VIVURUV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 is the oldest target: below 0x0601 mfapi.h gives the Vista value of MF_VERSION,
# which a newer platform's MFStartup refuses.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NTDDI_VERSION=0x06010000)

# libgcc, libstdc++ and winpthread inside every binary: no libstdc++-6.dll,
# libgcc_s_seh-1.dll or libwinpthread-1.dll to ship. -static makes the linker take the
# static archive of every library that has one; the Windows system libraries are import
# libraries only, so they stay DLL imports. The named flags are kept for clarity.
set(VIVURUV_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VIVURUV_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VIVURUV_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VIVURUV_MINGW_STATIC_RUNTIME}")
