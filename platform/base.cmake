# win32, com and wil over POSIX.
add_library(platform STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/last_error.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/errors.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/strings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/paths.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/system_directory_name.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/codepage.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/files.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/messages.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/com/com.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wil/wil_check.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/posix_files.cpp
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(platform PUBLIC ffd)
