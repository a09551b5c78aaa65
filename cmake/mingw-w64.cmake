# What the two Windows toolchain files share: mingw-w64 of the triple KAPREL_MINGW_TRIPLE, and
# Wine of the architecture KAPREL_WINE_ARCH to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER ${KAPREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAPREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAPREL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KAPREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Windows has none of mingw's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Tests run under Wine with a prefix of their own in the build folder (see tests/windows/wine).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine
    ${KAPREL_WINE_ARCH} ${CMAKE_BINARY_DIR}/wine-${KAPREL_WINE_ARCH})
