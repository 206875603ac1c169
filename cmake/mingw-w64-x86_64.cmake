# CMake toolchain: Windows x86_64 binaries from Debian's mingw-w64.
#
# The -posix compilers are named explicitly: the default (win32 threads)
# flavour has no std::thread/std::mutex, and this way nobody has to change
# the system-wide alternatives.
#
# The cross Qt prefix defaults to the cache that scripts/windows.sh fills;
# pass -DTERVON_WINDOWS_QT_PREFIX=... or set the environment variable of the
# same name to use another one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tervon_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_tervon_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tervon_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_tervon_triple}-windres)

if(NOT TERVON_WINDOWS_QT_PREFIX)
    if(DEFINED ENV{TERVON_WINDOWS_QT_PREFIX})
        set(TERVON_WINDOWS_QT_PREFIX "$ENV{TERVON_WINDOWS_QT_PREFIX}")
    else()
        set(TERVON_WINDOWS_QT_PREFIX "$ENV{HOME}/.cache/tervon-windows/qt-6.4.2")
    endif()
endif()
# try_compile() projects re-read this file without the cache; keep the value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TERVON_WINDOWS_QT_PREFIX)

# Only the mingw sysroot and the cross Qt count as "the target system", so
# nothing from the Linux host (its Qt, zlib, libsecret, ...) is linked in.
set(CMAKE_FIND_ROOT_PATH /usr/${_tervon_triple} "${TERVON_WINDOWS_QT_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${TERVON_WINDOWS_QT_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A cross Qt runs moc/rcc/uic from a host Qt of the same version. Debian's
# host Qt lives in /usr with its CMake packages in the multiarch folder,
# which is not the <prefix>/lib/cmake that Qt would guess.
set(QT_HOST_PATH "/usr" CACHE PATH "Host Qt used for moc, rcc and uic")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH
    "CMake packages of the host Qt")
