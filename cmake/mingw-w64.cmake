# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, for std::thread and std::mutex). Programs built here run
# under Wine, so tests and try_run work as they would on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EBOOKLIST_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EBOOKLIST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EBOOKLIST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EBOOKLIST_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come only from the cross sysroot (and
# from roots added to CMAKE_FIND_ROOT_PATH, such as the dependency prefix);
# programs, such as the compilers' helpers, come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${EBOOKLIST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
