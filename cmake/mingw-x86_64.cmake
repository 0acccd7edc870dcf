# Cross build for 64-bit Windows with Debian's mingw-w64, run under Wine's
# 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# Debian keeps the 64-bit loader beside Wine's libraries, not on PATH.
find_program(WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
endif()
