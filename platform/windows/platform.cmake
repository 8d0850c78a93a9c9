# platform on Windows: the toolchain's own SDK headers and import libraries, plus the few
# definitions mingw-w64 lacks.
#   platform     win32, com and wil: windows.h, objbase.h, propvarutil.h; ole32, uuid, propsys
#   platform_mf  Media Foundation: mfapi.h, mfidl.h, mfreadwrite.h, mferror.h; its keys
#                from mfuuid; its functions bound at run time (mf_binding.cpp), so that
#                nothing imports mfplat or mfreadwrite
add_library(platform STATIC
    ${CMAKE_CURRENT_LIST_DIR}/files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../wil/wil_check.cpp
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(platform PUBLIC ffd ole32 uuid propsys)
# The platform headers ask for Windows 7's API level (MF_VERSION 0x20070 needs it), also when
# a consumer is built without the toolchain file's definitions.
target_compile_definitions(platform PUBLIC _WIN32_WINNT=0x0601 WINVER=0x0601)

add_library(platform_mf STATIC
    ${CMAKE_CURRENT_LIST_DIR}/mf_guids.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mf_binding.cpp
)
target_link_libraries(platform_mf PUBLIC platform mfuuid)
