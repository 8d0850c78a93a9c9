# win32, com and wil over POSIX.
add_library(platform STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/wil/wil_check.cpp
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(platform PUBLIC ffd)
