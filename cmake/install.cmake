# What `cmake --install` puts where. Each back-end family keeps its own folder under
# lib/kaprel/, since every family builds the same five library names: a bench is still chosen
# with LD_LIBRARY_PATH, never by a search path built into the program.
set(KAPREL_BACKEND_DIR ${CMAKE_INSTALL_LIBDIR}/kaprel)
# Folders as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kaprel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Shared libraries are not programs: 0644, as Debian installs them.
set(kaprel_library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
function(kaprel_install_backends family)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      install(TARGETS ${target} LIBRARY DESTINATION ${KAPREL_BACKEND_DIR}/${family}
              PERMISSIONS ${kaprel_library_permissions})
    endif()
  endforeach()
endfunction()
kaprel_install_backends(sim ${KAPREL_SIM_LIBRARIES})
kaprel_install_backends(socketcan TevCanSocketCan)
kaprel_install_backends(linux TevIoPortDLLLinux TevMemoryLinux TevRtcDLLLinux TevRS485Linux)

# The header a vendor builds a back-end against, and a pkg-config file that finds it. The
# file's prefix is the one the installation really goes to (cmake --install --prefix, or the
# package's /usr), so it is written when installing, not when configuring.
install(FILES include/kaprel/backend.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kaprel)
set(kaprel_pc ${PROJECT_BINARY_DIR}/kaprel-backend.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(backenddir \"${KAPREL_BACKEND_DIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/kaprel-backend.pc.in\" \"${kaprel_pc}\" @ONLY)
")
install(FILES ${kaprel_pc} DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

# The CMake package: find_package(Kaprel) and kaprel_add_test(), found relative to where the
# package is, so that the .deb's /usr and any cmake --install prefix both work. The build tree
# holds a package of its own, for the program and the back-end families built there
# (-DKaprel_DIR=<build folder>); the installed one is made aside, where no search finds it.
include(CMakePackageConfigHelpers)
set(KAPREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kaprel)

# Writes KaprelConfig.cmake, its version file and its test runner into `folder`, for a package
# at `destination` under `prefix`, whose program and back-end families are at those paths.
function(kaprel_write_package folder prefix destination KAPREL_PROGRAM KAPREL_BACKEND_DIR)
  configure_package_config_file(cmake/package/KaprelConfig.cmake.in ${folder}/KaprelConfig.cmake
                                INSTALL_DESTINATION ${destination} INSTALL_PREFIX ${prefix}
                                PATH_VARS KAPREL_PROGRAM KAPREL_BACKEND_DIR)
  # The package holds a program, not libraries to link: a project of any architecture may use it.
  write_basic_package_version_file(${folder}/KaprelConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  configure_file(cmake/package/KaprelRunTest.cmake ${folder}/KaprelRunTest.cmake COPYONLY)
endfunction()

set(kaprel_installed_package ${PROJECT_BINARY_DIR}/installed-package)
kaprel_write_package(${kaprel_installed_package} "${CMAKE_INSTALL_PREFIX}" ${KAPREL_CMAKE_DIR}
                     ${CMAKE_INSTALL_BINDIR}/kaprel${CMAKE_EXECUTABLE_SUFFIX} ${KAPREL_BACKEND_DIR})
kaprel_write_package(${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR} .
                     kaprel${CMAKE_EXECUTABLE_SUFFIX} backends)
install(FILES ${kaprel_installed_package}/KaprelConfig.cmake
              ${kaprel_installed_package}/KaprelConfigVersion.cmake
              ${kaprel_installed_package}/KaprelRunTest.cmake
        DESTINATION ${KAPREL_CMAKE_DIR})

install(FILES README.md docs/language.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES backends/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.backends.md)
install(FILES backends/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.sim.md)
install(FILES examples/demo.scr examples/demo.can examples/demo.scenario examples/signals.scr
              examples/vehicle.dbc
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY examples/suite DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
