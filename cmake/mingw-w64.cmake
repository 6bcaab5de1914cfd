# Cross build of tillhop.exe (64-bit Windows) on Debian with MinGW-w64's posix thread model, so
# std::thread and std::mutex work. Tests run under Wine in a throwaway prefix.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TILLHOP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TILLHOP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TILLHOP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TILLHOP_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TILLHOP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package puts its loader outside PATH.
find_program(TILLHOP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TILLHOP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
