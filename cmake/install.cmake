# What `cmake --install` puts down and what CPack packs (Linux):
#   bin/ffdhost
#   LIBDIR/libvivuruv.so.1.0.0, .so.1, .so      the driver (SONAME libvivuruv.so.1)
#   LIBDIR/libruzivuz.so.1.0.0, .so.1, .so      the logging service it loads
#   LIBDIR/pkgconfig/vivuruv.pc                  Cflags for ffd.h; the driver's path as `driver`
#   LIBDIR/cmake/vivuruv/                        find_package(vivuruv): vivuruv::ffd (the
#                                                header) and vivuruv::vivuruv (the library)
#   include/ffd/ffd.h
#   share/vivuruv/dictation.wma                  the bundled recording
# The driver finds libruzivuz through its RUNPATH $ORIGIN (beside it); no installed binary
# keeps a RUNPATH into the build tree.
include(CMakePackageConfigHelpers)

set(VIVURUV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vivuruv)

install(TARGETS vivuruv ruzivuz ffd EXPORT vivuruv-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/ffd/ffd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ffd)
install(FILES ${CMAKE_SOURCE_DIR}/samples/dictation.wma DESTINATION ${CMAKE_INSTALL_DATADIR}/vivuruv)
if(TARGET ffdhost)
    install(TARGETS ffdhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT vivuruv-targets NAMESPACE vivuruv:: FILE vivuruv-targets.cmake
        DESTINATION ${VIVURUV_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vivuruv-config.cmake.in
    ${CMAKE_BINARY_DIR}/install/vivuruv-config.cmake INSTALL_DESTINATION ${VIVURUV_CMAKE_DIR})
# A new major version changes the table or a record; a host built for 1.x takes any 1.y.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/vivuruv-config-version.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/vivuruv-config.cmake
              ${CMAKE_BINARY_DIR}/install/vivuruv-config-version.cmake
        DESTINATION ${VIVURUV_CMAKE_DIR})

if(NOT WIN32)
    # Relocatable: the prefix is found from the file's own place, so an unpacked package or an
    # install under any --prefix gives the right paths.
    file(RELATIVE_PATH VIVURUV_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
         ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" VIVURUV_PC_TO_PREFIX "${VIVURUV_PC_TO_PREFIX}")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/vivuruv.pc.in ${CMAKE_BINARY_DIR}/install/vivuruv.pc
                   @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/install/vivuruv.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The Debian package: `cpack -G DEB` in the build folder. Its dependencies on the FFmpeg
# runtime libraries (and the C and C++ runtimes) are read from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vivuruv)
set(CPACK_PACKAGE_VENDOR "VIVURUV")
set(CPACK_PACKAGE_CONTACT "VIVURUV maintainers <maintainers@vivuruv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-format driver that reads WMA recordings as mono PCM")
set(CPACK_PACKAGE_DESCRIPTION "A driver library that a dictation host loads to read Windows \
Media Audio recordings as mono 16-bit PCM by byte position, with its logging service, the \
ffdhost program and the host header.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/ruzivuz)
set(CPACK_GENERATOR DEB)
include(CPack)
