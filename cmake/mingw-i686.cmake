# Cross build for 32-bit Windows with Debian's MinGW-w64: the release
# program. Its tests run under Debian's 32-bit wine (package wine32:i386).
# The -win32 compilers, as for the 64-bit build (mingw-x86_64.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The 32-bit loader itself: /usr/bin/wine may pick the 64-bit one, which
# exits 0 on a 32-bit program without running it.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
