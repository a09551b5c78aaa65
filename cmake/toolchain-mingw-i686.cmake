# Cross build of the 32-bit Windows program on Linux with mingw-w64; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KAPREL_MINGW_TRIPLE i686-w64-mingw32)
set(KAPREL_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
