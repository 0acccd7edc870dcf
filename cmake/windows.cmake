# How a Windows console program is built here: errtext.exe, and the empty
# program the benchmark measures it against, which carries the same
# resources.
enable_language(RC)

# Builds of one commit are the same byte for byte: the link time written
# into the file is the commit's, or the caller's SOURCE_DATE_EPOCH, as
# cmake/source-date.py says for every part of the build.
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/source-date.py
        ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE ERRTEXT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE source_date_error RESULT_VARIABLE source_date_status)
if(NOT source_date_status EQUAL 0)
  string(STRIP "${source_date_error}" source_date_error)
  message(FATAL_ERROR "${source_date_error}")
endif()
# A new commit is a new time: the build configures itself again.
if(EXISTS ${PROJECT_SOURCE_DIR}/.git/logs/HEAD)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/.git/logs/HEAD)
endif()

configure_file(src/errtext.rc.in errtext.rc @ONLY)

# The architecture's names by Windows (the tests' trees) and by the
# downloads, from the table of its names by the toolchain's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures.txt architecture
    REGEX "^${CMAKE_SYSTEM_PROCESSOR} ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)
string(REPLACE " " ";" architecture "${architecture}")
list(GET architecture 1 ERRTEXT_WINDOWS_ARCH)
list(GET architecture 2 ERRTEXT_PACKAGE_ARCH)

# The two architectures: the oldest Windows each was made for (XP for x86,
# which the toolchain's start-up code targets; x64 began with 5.2, XP x64
# and Server 2003), and the flags only one of them has.  Every function the
# program imports is older.  x86 takes no structured exception handler, so
# the system dispatches none into the program; x64's handlers are tables
# that the system reads, and its ASLR can use the whole 64-bit space.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(windows_minor_version 2)
  set(windows_arch_flags --high-entropy-va)
else()
  set(windows_minor_version 1)
  set(windows_arch_flags --no-seh)
endif()

# What every program of ours for Windows is linked with: wmain as the
# entry point, libgcc linked in (g++ would take it as a DLL, for the
# start-up's frame registration alone; linked in, it adds nothing to the
# file), no symbols in a release build, and the commit's time as the link
# time, which the linker takes from the environment.
function(errtext_windows_link target)
  target_link_options(${target} PRIVATE -municode -static-libgcc
      $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_target_properties(${target} PROPERTIES RULE_LAUNCH_LINK
      "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ERRTEXT_SOURCE_DATE_EPOCH}")
endfunction()

# errtext.exe and the benchmark's floor: the resources, what nothing uses
# left out, and the oldest Windows it is made for.
#
# ASLR and DEP, DYNAMIC_BASE with the relocations it needs, and
# terminal-server aware, as Windows' own console tools are.  No stack
# cookies: with this mingw-w64 they need libssp, a DLL that Windows lacks,
# or linked in, ADVAPI32 and 2.5 KiB more; the one stack buffer is filled
# by the system with its size given.
function(errtext_windows_program target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/errtext.rc)
  errtext_windows_link(${target})
  target_link_options(${target} PRIVATE
      LINKER:--dynamicbase,--nxcompat,--enable-reloc-section,--tsaware
      LINKER:${windows_arch_flags}
      LINKER:--gc-sections
      LINKER:--major-subsystem-version,5,--minor-subsystem-version,${windows_minor_version}
      LINKER:--major-os-version,5,--minor-os-version,${windows_minor_version})
endfunction()
