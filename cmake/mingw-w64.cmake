# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so std::thread
# and std::mutex work). The core alone (-DTALVERO_CORE_ONLY=ON) needs nothing more; the whole
# program needs the static Qt and libcurl that scripts/setup-windows builds, named by
# -DTALVERO_WINDOWS_TOOLCHAIN=<its cache folder> (scripts/build-windows passes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
# The program's resources (app/talvero_win.rc.in).
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

# Headers, libraries and packages come only from the mingw tree: the host's /usr/include breaks
# the build. Programs (the build tools themselves) are still found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
if(TALVERO_WINDOWS_TOOLCHAIN)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TALVERO_WINDOWS_TOOLCHAIN}/qt ${TALVERO_WINDOWS_TOOLCHAIN}/curl)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe needs only system DLLs: libgcc, libstdc++ and winpthread are linked in. Under Wine
# with WINEDEBUG=-all a missing DLL fails silently, so this is not optional.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test executables (and GoogleTest's discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
