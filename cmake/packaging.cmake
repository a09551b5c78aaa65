# The Debian package: `cpack -G DEB` in a build tree. Its dependencies are what dpkg-shlibdeps
# finds in the programs and libraries; the copyright file repeats LICENSE.
set(KAPREL_PACKAGE_MAINTAINER "The Kaprel authors <kaprel@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(kaprel_changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${kaprel_changelog_gz}
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${kaprel_changelog_gz}
                   DEPENDS packaging/changelog VERBATIM)
add_custom_target(kaprel_changelog ALL DEPENDS ${kaprel_changelog_gz})
install(FILES ${kaprel_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kaprel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaprel)
set(CPACK_PACKAGE_VENDOR "The Kaprel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs test scripts against hardware back-end libraries")
# The extended description; CPack indents it and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kaprel reads test scripts, one instruction per line, that declare the IO
points, CAN nets, memories, RS485 nets and clocks of a bench, drive them,
and judge every value read against a number, range or variable. Each
verdict becomes a SUCCESS, FAIL or notify line of a text or HTML log; a
JUnit XML report and exit status serve CI pipelines.

The bench is reached through five back-end libraries chosen with
LD_LIBRARY_PATH. This package ships three families of them under
/usr/${KAPREL_BACKEND_DIR}: a simulated bench, CAN on Linux SocketCAN, and a
Linux bench (IO points on Modbus, RS485 on serial ports, memories on files,
clocks on /dev/rtc), with the header to build more.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAPREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# What dh_strip would also drop: the compiler's notes in every ELF file of the package.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop-comments.cmake)
include(CPack)
