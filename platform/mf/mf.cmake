# The source reader over FFmpeg, with the media types, samples and buffers it hands out.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)

add_library(platform_mf STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Guids.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MediaType.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Sample.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Startup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StartStatus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CreateSourceReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpenReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReadFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReadFileAt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CodecRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PacketHeaders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LosslessPackets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsfPackets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProFrames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Demuxer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PacketTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PacketIndex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FfmpegSourceReader.cpp
)
# Threads: a far scan of the packet index reads parts of the file at once.
find_package(Threads REQUIRED)
target_link_libraries(platform_mf PUBLIC platform PRIVATE PkgConfig::FFMPEG Threads::Threads)
# FFmpeg's headers are not ours to keep warning-free.
get_target_property(ffmpeg_includes PkgConfig::FFMPEG INTERFACE_INCLUDE_DIRECTORIES)
if(ffmpeg_includes)
    target_include_directories(platform_mf SYSTEM PRIVATE ${ffmpeg_includes})
endif()
