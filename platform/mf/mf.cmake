# The source reader over FFmpeg.
add_library(platform_mf STATIC
    ${CMAKE_CURRENT_LIST_DIR}/placeholder.cpp
)
target_link_libraries(platform_mf PUBLIC platform)
