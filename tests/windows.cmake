# The Windows program: its file's properties, its downloads, and the
# conformance program under Wine.  The scripts are named by path, not as
# the imported Python3::Interpreter, which CTest would run under the
# emulator.

add_test(NAME pe_properties
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_pe.py
        --arch ${ERRTEXT_WINDOWS_ARCH} --version ${PROJECT_VERSION}
        --floor $<TARGET_FILE:empty_wmain> $<TARGET_FILE:errtext>)

# The other programs of ours that run on Windows: the conformance
# program, its copy that asks for a language without texts, and the
# stand-ins.
set(windows_programs $<TARGET_FILE:errtext> $<TARGET_FILE:errtext_conformance>
    $<TARGET_FILE:errtext_conformance_no_texts>)
list(APPEND windows_programs ${faulty_programs})
add_test(NAME imports
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.py
        ${windows_programs})

add_test(NAME package
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py
        ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}/CPackConfig.cmake
        $<TARGET_FILE:errtext> ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_BINARY_DIR}/${ERRTEXT_PACKAGE_NAME}.zip)

# More builds from clean, each against a preset build: through the
# packaging command, and through it in a git archive of the commit, which
# a source tree that is not a clean checkout cannot make (the test says
# so, skipped).
errtext_require_program(GIT git git)
foreach(part package archive)
  add_test(NAME reproducible_${part}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_reproducible.py
          --git ${GIT} --cpack ${CMAKE_CPACK_COMMAND}
          --part ${part} --build ${PROJECT_BINARY_DIR}
          windows-${ERRTEXT_WINDOWS_ARCH} ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/reproducible-${part})
endforeach()
set_tests_properties(reproducible_package reproducible_archive PROPERTIES
    SKIP_RETURN_CODE 77)
# The packaging command refuses a name that is no architecture, with
# status 2, before it builds any of those named before it.
add_test(NAME package_arguments
    COMMAND bash -c "bash \"$1\" \"$2\" x86_64 sparc 2>&1; echo \"status $?\"" -
        ${PROJECT_SOURCE_DIR}/scripts/package ${CMAKE_CURRENT_BINARY_DIR}/package-arguments)
set_tests_properties(package_arguments PROPERTIES PASS_REGULAR_EXPRESSION
    "^scripts/package: sparc: not an architecture \\(i686 or x86_64\\)\nstatus 2\n$")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "wine not found: the developer build runs the Windows "
      "programs under Debian's wine, wine32:i386 and wine64")
endif()
# The tests that both Windows presets have, with a fixture or in one,
# are named apart: the 32-bit preset's end in _x86.  CTest, which runs both
# trees' tests at once, finds the tests a fixture orders by their names,
# and of two of one name takes the first tree's: the 64-bit tests would
# wait on the 32-bit ones' start, and their stop would not wait on them.
if(ERRTEXT_WINDOWS_ARCH STREQUAL "x64")
  set(tree_suffix "")
else()
  set(tree_suffix _x86)
endif()

# The C library locales that Wine takes its language from, made once.
errtext_require_program(LOCALEDEF locales localedef)
set(locales de_DE.UTF-8 fr_FR.UTF-8 hi_IN.UTF-8)
add_test(NAME locales${tree_suffix}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_locales.py
        --localedef ${LOCALEDEF} ${CMAKE_CURRENT_BINARY_DIR}/locales ${locales})
# The fixtures and locks are named by paths in this tree, so that a run of
# both Windows trees' tests at once keeps each tree's apart.
set(locales_fixture ${CMAKE_CURRENT_BINARY_DIR}/locales)
set_tests_properties(locales${tree_suffix} PROPERTIES FIXTURES_SETUP ${locales_fixture})

# The prefixes' copies of Wine's files are linked to those of the other
# prefixes of this build tree and of the presets' build trees beside it.
errtext_require_program(HARDLINK util-linux hardlink)
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${PROJECT_BINARY_DIR} in_source)
get_filename_component(beside ${PROJECT_BINARY_DIR} DIRECTORY)
if(in_source AND beside STREQUAL "${PROJECT_SOURCE_DIR}/build")
  set(wine_share ${beside})
else()
  set(wine_share ${CMAKE_CURRENT_BINARY_DIR})
endif()

# Wine's settings, as wine_prefix.py gives them to every Wine command.
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py settings
    OUTPUT_VARIABLE wine_settings OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" wine_settings "${wine_settings}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py)

# The conformance program's last line when every check passed, as a
# pattern, from the file that the Python tests read it from too.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/passed.txt passed_line)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/passed.txt)

# The conformance program's runs that CTest starts under Wine show what
# Wine's processes write to the host's standard error, which the thousands
# of errtext.exe processes of a run inherit, and where glibc's loader now
# and then prints a line as one of them ends (LOADER_EXIT in
# wine_prefix.py).  Each run is the command itself, with that stream
# through wine_prefix.py exec, which drops that line and passes on every
# other byte; errtext.exe's own streams are the pipes the program reads,
# which that stream never reaches.  What the exec passes on, and what it
# keeps of the command, is the wine_stderr test's.
set_property(TARGET errtext_conformance PROPERTY CROSSCOMPILING_EMULATOR
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py exec --
    ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME wine_stderr
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_wine_stderr.py
        ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py)

# A private Wine prefix in the build tree, never the user's, of the given
# architecture (win32 or win64), for the tests named, which run in it one
# at a time between its start and its stop: wine_start and wine_stop, each
# with what follows "wineprefix" in its name (wineprefix-wow64:
# wine_start_wow64), and a fixture.  Every prefix has a server of
# its own, which is what a run of the conformance program waits on, so
# that runs in prefixes of their own run side by side.
function(errtext_wine_prefix prefix arch)
  string(REGEX REPLACE "^wineprefix" "" suffix ${prefix})
  string(REPLACE "-" "_" suffix "${suffix}")
  set(fixture ${CMAKE_CURRENT_BINARY_DIR}/${prefix})
  add_test(NAME wine_start${suffix}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py start
          --share ${wine_share} --hardlink ${HARDLINK})
  add_test(NAME wine_stop${suffix}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py stop)
  set_tests_properties(wine_start${suffix} PROPERTIES FIXTURES_SETUP ${fixture})
  set_tests_properties(wine_stop${suffix} PROPERTIES FIXTURES_CLEANUP ${fixture})
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED ${fixture})
  set_tests_properties(wine_start${suffix} wine_stop${suffix} ${ARGN} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/${prefix};WINEARCH=${arch};${wine_settings}"
      RESOURCE_LOCK ${CMAKE_CURRENT_BINARY_DIR}/${prefix})
endfunction()

# A test that has a private Wine prefix of its own, of the given
# architecture: the prefix is started before its command, and stopped
# after it, whatever the command did, within the time-out given; the
# test, which needs no fixture, is ordered by its cost alone.
function(errtext_wine_alone test prefix arch timeout)
  math(EXPR deadline "${timeout} - 30")
  add_test(NAME ${test}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py run
          --share ${wine_share} --hardlink ${HARDLINK} --deadline ${deadline} -- ${ARGN})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout}
      ENVIRONMENT "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/${prefix};WINEARCH=${arch};${wine_settings}"
      RESOURCE_LOCK ${CMAKE_CURRENT_BINARY_DIR}/${prefix})
endfunction()

# The conformance program under Wine, as the given architecture (win32 or
# win64) runs it, with the tests' names ending in the suffix given: its
# whole run, in a prefix of the name given, with the further tests named
# after IN_PREFIX (or, with DOCUMENTED, the whole run that HACKING shows
# for a download, in a prefix of its own); its own faults, in a prefix of
# their own; and its runs in other languages.  With SAMPLED, the run
# checks the codes where a program can go wrong (--sample), and the whole
# run, the faults and the other languages are the full tier's (label
# full).  With TEXTS, the runs in other languages check the codes' texts
# in them.
function(errtext_conformance_tests prefix arch suffix)
  cmake_parse_arguments(PARSE_ARGV 3 run "DOCUMENTED;SAMPLED;TEXTS" "" "IN_PREFIX")
  # A run passes by its own last line, not its exit status alone, which
  # a faulty errtext.exe that ends its checker could leave at 0.
  set(passes "${passed_line}[\r\n]*$")
  # Every check, the tests' module planted and put into the prefix's
  # system directory; Wine has no netmsg.dll of its own to be replaced.  A
  # check that cannot run fails.  Each whole run keeps its prefix's server
  # busy, and some three cores with it.
  set(every_check --no-skip --module $<TARGET_FILE:fixture_netmsg> --write-system-directory)
  set(in_prefix ${run_IN_PREFIX})
  if(run_DOCUMENTED)
    # HACKING's own commands, with the preset's zips, which are the
    # packaging command's byte for byte, where that command leaves them.
    add_test(NAME conformance${suffix}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_documents.py
            --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/documented-run
            --version ${PROJECT_VERSION}
            --block "mkdir -p try/errtext try/conformance"
            --cpack ${CMAKE_CPACK_COMMAND} --cpack-config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
            --zip ${ERRTEXT_CONFORMANCE_ZIP})
    # Started first, with the other long tests that nothing waits on:
    # CTest starts a fixture's tests before them, whatever their cost.
    set_tests_properties(conformance${suffix} PROPERTIES COST 1000)
  else()
    # With SAMPLED the whole run is the full tier's, beside the sample.
    set(whole conformance${suffix})
    if(run_SAMPLED)
      set(whole conformance${suffix}_full)
    endif()
    add_test(NAME ${whole}
        COMMAND errtext_conformance --workers 8 ${every_check} $<TARGET_FILE:errtext>)
    set(runs ${whole})
    if(run_SAMPLED)
      set_tests_properties(${whole} PROPERTIES LABELS full)
      add_test(NAME conformance${suffix}
          COMMAND errtext_conformance --workers 8 --sample ${every_check} $<TARGET_FILE:errtext>)
      list(APPEND runs conformance${suffix})
    endif()
    set_tests_properties(${runs} PROPERTIES PASS_REGULAR_EXPRESSION "${passes}" COST 500)
    list(APPEND in_prefix ${runs})
  endif()
  set_tests_properties(conformance${suffix} ${whole} PROPERTIES TIMEOUT 300 PROCESSORS 3)
  # The conformance program's own faults, with stand-ins for a faulty
  # errtext.exe.
  errtext_wine_alone(conformance_faults${suffix} ${prefix}-faults ${arch} 600
      ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_conformance.py
          --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
          --conformance $<TARGET_FILE:errtext_conformance>
          --no-texts $<TARGET_FILE:errtext_conformance_no_texts>
          --module $<TARGET_FILE:fixture_netmsg>
          --faulty $<TARGET_FILE_DIR:faulty_hang>
          --locales ${CMAKE_CURRENT_BINARY_DIR}/locales
          --work ${CMAKE_CURRENT_BINARY_DIR}/conformance-faults${suffix}
          $<TARGET_FILE:errtext>)
  set_tests_properties(conformance_faults${suffix} PROPERTIES PROCESSORS 2 COST 500
      FIXTURES_REQUIRED ${locales_fixture})
  if(run_SAMPLED)
    set_tests_properties(conformance_faults${suffix} PROPERTIES LABELS full)
  endif()
  # In languages whose console code page is not their ANSI one, and in
  # one whose ANSI code page is UTF-8, in the whole run's prefix: for the
  # 64-bit program the codes where a language can go wrong (--sample),
  # and in the full tier (label full) the whole run, each code's text in
  # that language; for the 32-bit one, which converts the same texts with
  # the same calls, the console, the usage lines and the first codes.
  # Each whole run starts some 4,500 processes under Wine.
  set(in_languages)
  foreach(locale IN LISTS locales)
    string(REGEX REPLACE "\\..*" "" language ${locale})
    set(test conformance_${language}${suffix})
    if(run_TEXTS)
      add_test(NAME ${test}
          COMMAND errtext_conformance --workers 8 --sample ${every_check}
              $<TARGET_FILE:errtext>)
      add_test(NAME ${test}_full
          COMMAND errtext_conformance --workers 8 ${every_check} $<TARGET_FILE:errtext>)
      set_tests_properties(${test}_full PROPERTIES LABELS full PROCESSORS 3)
      list(APPEND in_languages ${test} ${test}_full)
    else()
      add_test(NAME ${test}
          COMMAND errtext_conformance --workers 8 --codes 0-100 ${every_check}
              $<TARGET_FILE:errtext>)
      if(run_SAMPLED)
        set_tests_properties(${test} PROPERTIES LABELS full)
      endif()
      list(APPEND in_languages ${test})
    endif()
  endforeach()
  errtext_wine_prefix(${prefix} ${arch} ${in_prefix} ${in_languages})
  foreach(locale IN LISTS locales)
    string(REGEX REPLACE "\\..*" "" language ${locale})
    set(test conformance_${language}${suffix})
    foreach(run IN LISTS in_languages)
      if(run MATCHES "^${test}(_full)?$")
        set_property(TEST ${run} APPEND PROPERTY FIXTURES_REQUIRED ${locales_fixture})
        set_property(TEST ${run} APPEND PROPERTY ENVIRONMENT
            LC_ALL=${locale} LOCPATH=${CMAKE_CURRENT_BINARY_DIR}/locales)
        set_tests_properties(${run} PROPERTIES PASS_REGULAR_EXPRESSION "${passes}" TIMEOUT 300)
      endif()
    endforeach()
  endforeach()
endfunction()

# The download signed with throwaway keys and a timestamp from a server
# on the loopback, and the signed program; in the program's own prefix,
# for the conformance program's run of the signed program.
errtext_require_program(OSSLSIGNCODE osslsigncode osslsigncode)
errtext_require_program(OPENSSL openssl openssl)
add_test(NAME signing${tree_suffix}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_signing.py
        --arch ${ERRTEXT_WINDOWS_ARCH} --cpack ${CMAKE_CPACK_COMMAND}
        --cpack-config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
        --work ${CMAKE_CURRENT_BINARY_DIR}/signing
        --floor $<TARGET_FILE:empty_wmain> --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
        --module $<TARGET_FILE:fixture_netmsg> --version ${PROJECT_VERSION}
        --openssl ${OPENSSL} --osslsigncode ${OSSLSIGNCODE}
        --conformance $<TARGET_FILE:errtext_conformance> $<TARGET_FILE:errtext>)

# The tests that build the downloads again share the machine with the
# others: each builds with a few jobs, and tells CTest so.  Most of their
# time is spent between builds, so three a test are counted.  The longest
# start first, beside the Wine tests, rather than after them.  Each tree's
# own block below adds its own.
set(rebuilding reproducible_package reproducible_archive signing${tree_suffix})

if(ERRTEXT_WINDOWS_ARCH STREQUAL "x64")
  # What only the 64-bit tree runs.
  #
  # clang-tidy, with the native build's checks, over what only the Windows
  # build compiles: the conformance program and the stand-ins.  clang reads
  # the mingw-w64 commands of the compilation database, without GCC's
  # precompiled header, but finds the C++ headers only where g++ says they
  # are.
  errtext_require_program(RUN_CLANG_TIDY clang-tidy run-clang-tidy-14 run-clang-tidy)
  set(tidy_includes)
  foreach(directory IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(directory MATCHES "/c\\+\\+")
      list(APPEND tidy_includes -extra-arg=-isystem${directory})
    endif()
  endforeach()
  add_test(NAME tidy_windows
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_tidy.py ${RUN_CLANG_TIDY}
          ${PROJECT_BINARY_DIR} -quiet -j ${ERRTEXT_JOBS_PER_TEST}
          ${tidy_includes} "${PROJECT_SOURCE_DIR}/(conformance|tests)/")
  # First of all: its four processors at once are seldom free later, when
  # the tests with fewer take each one as it frees.
  set_tests_properties(tidy_windows PROPERTIES LABELS lint
      PROCESSORS ${ERRTEXT_JOBS_PER_TEST} COST 2000)

  # What only the downloads of both architectures prove, in one preset:
  # scripts/check-download's verdicts, in a checkout of its own; and the
  # downloads as the packaging command makes them, with the Scoop and
  # winget manifests made for them.
  errtext_require_program(UNZIP unzip unzip)
  add_test(NAME check_download
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_download.py
          --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/check-download
          --cpack ${CMAKE_CPACK_COMMAND} --cpack-config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
          --openssl ${OPENSSL} --osslsigncode ${OSSLSIGNCODE} --git ${GIT}
          --epoch ${ERRTEXT_SOURCE_DATE_EPOCH})
  set_tests_properties(check_download PROPERTIES COST 1000)
  # The packaging in a clone that git refuses, as a CI container's is.
  add_test(NAME package_other_owner
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_other_owner.py
          --git ${GIT} --source ${PROJECT_SOURCE_DIR}
          --work ${CMAKE_CURRENT_BINARY_DIR}/other-owner)
  set_tests_properties(package_other_owner PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME downloads
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/package ${CMAKE_CURRENT_BINARY_DIR}/downloads)
  set_tests_properties(downloads PROPERTIES FIXTURES_SETUP ${CMAKE_CURRENT_BINARY_DIR}/downloads
      ENVIRONMENT SOURCE_DATE_EPOCH=${ERRTEXT_SOURCE_DATE_EPOCH})
  add_test(NAME manifests
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_manifests.py
          --script ${PROJECT_SOURCE_DIR}/scripts/manifests --version ${PROJECT_VERSION}
          --downloads ${CMAKE_CURRENT_BINARY_DIR}/downloads
          --work ${CMAKE_CURRENT_BINARY_DIR}/manifests --epoch ${ERRTEXT_SOURCE_DATE_EPOCH})
  set_tests_properties(manifests PROPERTIES FIXTURES_REQUIRED ${CMAKE_CURRENT_BINARY_DIR}/downloads)
  list(APPEND rebuilding check_download package_other_owner downloads)

  errtext_conformance_tests(wineprefix win64 "" TEXTS IN_PREFIX signing)
else()
  # What only the 32-bit tree runs.
  #
  # On a 32-bit system.  Under Wine its 32-bit DLLs are the same files as
  # those that WoW64 runs, the message tables in them too, so what the
  # codes, the faults and the languages prove of the 32-bit programs is
  # proven through WoW64: this prefix proves what the platform does, on
  # the sample of the codes, and the rest is the full tier's.
  errtext_conformance_tests(wineprefix-x86 win32 _x86 SAMPLED IN_PREFIX signing_x86)
  # As most people run it: on 64-bit Windows, through WoW64, as HACKING
  # shows it.
  errtext_conformance_tests(wineprefix-wow64 win64 _wow64 DOCUMENTED)

  # What both architectures' downloads prove but needs no build of either
  # preset's own, in the 32-bit preset, whose other tests end first: every
  # command block of the documents, as written, in a fresh copy of the
  # source with none of the test command's settings (the Windows prompts'
  # commands under Wine's cmd, with this build's program, through WoW64);
  # and the release job, as the release workflow runs it, with throwaway
  # keys and a local tag, in a clone another user owns, then the user's
  # check of what it made.
  add_test(NAME documents
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_documents.py
          --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/documents
          --version ${PROJECT_VERSION} --exe $<TARGET_FILE:errtext>)
  add_test(NAME release
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_release.py
          --git ${GIT} --openssl ${OPENSSL} --source ${PROJECT_SOURCE_DIR}
          --work ${CMAKE_CURRENT_BINARY_DIR}/release --epoch ${ERRTEXT_SOURCE_DATE_EPOCH}
          --version ${PROJECT_VERSION})
  set_tests_properties(documents PROPERTIES TIMEOUT 1800 COST 1000)
  set_tests_properties(release PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500 COST 1000)
  list(APPEND rebuilding documents release)
endif()

set_property(TEST ${rebuilding} APPEND PROPERTY ENVIRONMENT
    CMAKE_BUILD_PARALLEL_LEVEL=${ERRTEXT_JOBS_PER_TEST})
set_tests_properties(${rebuilding} PROPERTIES PROCESSORS 3)
