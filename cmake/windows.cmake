# How a Windows console program is built here: errtext.exe, and the empty
# program the benchmark measures it against, which carries the same
# resources.
enable_language(RC)

# Builds of one commit are the same byte for byte: the link time written
# into the file is the commit's, or the caller's SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ERRTEXT_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE ERRTEXT_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status
      ERROR_QUIET)
  # Outside a clone: a fixed time, 2026-01-01.
  if(NOT git_status EQUAL 0 OR ERRTEXT_SOURCE_DATE_EPOCH STREQUAL "")
    set(ERRTEXT_SOURCE_DATE_EPOCH 1767225600)
  endif()
endif()

configure_file(src/errtext.rc.in errtext.rc @ONLY)

# wmain as the entry point, the resources, no symbols in a release build,
# and the oldest Windows it is made for, XP, which the toolchain's start-up
# code targets; every function the program imports is older.
#
# ASLR and DEP, DYNAMIC_BASE with the relocations it needs; no structured
# exception handler, so the system dispatches none into the program; and
# terminal-server aware, as Windows' own console tools are.  No stack
# cookies: with this mingw-w64 they need libssp, a DLL that Windows lacks,
# or linked in, ADVAPI32 and 2.5 KiB more; the one stack buffer is filled
# by the system with its size given.
function(errtext_windows_program target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/errtext.rc)
  # g++ would take libgcc as a DLL, for the start-up's frame registration
  # alone; linked in, it adds nothing to the file.
  target_link_options(${target} PRIVATE -municode -static-libgcc
      LINKER:--dynamicbase,--nxcompat,--enable-reloc-section,--no-seh,--tsaware
      LINKER:--gc-sections
      LINKER:--major-subsystem-version,5,--minor-subsystem-version,1
      LINKER:--major-os-version,5,--minor-os-version,1
      $<$<CONFIG:Release,MinSizeRel>:-s>)
  # The linker takes the link time from the environment.
  set_target_properties(${target} PROPERTIES RULE_LAUNCH_LINK
      "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ERRTEXT_SOURCE_DATE_EPOCH}")
endfunction()
