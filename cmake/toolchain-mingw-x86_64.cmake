# Cross build of the 64-bit Windows program on Linux with mingw-w64; tests run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KAPREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(KAPREL_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
