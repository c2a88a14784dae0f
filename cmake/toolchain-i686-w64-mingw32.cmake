# Cross build for 32-bit Windows with mingw-w64 (Debian's mingw-w64
# packages): the posix thread model, so that std::thread and std::mutex work,
# and the compiler's runtime linked statically, so the DLL and programs need
# nothing but system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HXM_MINGW_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER ${HXM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HXM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HXM_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HXM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs run under wine when a test or a custom command starts them.
find_program(HXM_WINE wine)
if(HXM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HXM_WINE})
endif()
