# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix threads variant,
# which std::thread needs). Programs link statically, so an .exe runs with no DLL beside
# it; they run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELDORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELDORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELDORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELDORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELDORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KELDORA_WINE NAMES wine wine64)
if(KELDORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELDORA_WINE})
endif()
