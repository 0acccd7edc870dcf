# Format and static-analysis checks, run as tests.
errtext_require_program(CLANG_FORMAT clang-format clang-format-14 clang-format)
errtext_require_program(RUN_CLANG_TIDY clang-tidy run-clang-tidy-14 run-clang-tidy)

file(GLOB_RECURSE lint_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp
    ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/posix/*.cpp
    ${PROJECT_SOURCE_DIR}/posix/*.h
    ${PROJECT_SOURCE_DIR}/fuzz/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/conformance/*.cpp
    ${PROJECT_SOURCE_DIR}/conformance/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.c
    ${PROJECT_SOURCE_DIR}/bench/*.cpp)

add_test(NAME format
    COMMAND ${CLANG_FORMAT} --dry-run --Werror ${lint_sources})
# Every file of ours in the compilation database, headers through them;
# the fuzz targets are in the fuzz preset's (fuzz/CMakeLists.txt), the
# Windows programs in the Windows one's (tests/windows.cmake).
add_test(NAME tidy
    COMMAND ${RUN_CLANG_TIDY} -quiet -j ${ERRTEXT_JOBS_PER_TEST} -p ${PROJECT_BINARY_DIR}
        "${PROJECT_SOURCE_DIR}/(src|posix|tests|bench)/")
set_tests_properties(tidy PROPERTIES PROCESSORS ${ERRTEXT_JOBS_PER_TEST})

# The scripts, in bash, and every Python file.
errtext_require_program(SHELLCHECK shellcheck shellcheck)
file(GLOB shell_scripts LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/*)
list(FILTER shell_scripts EXCLUDE REGEX "\\.(py|txt)$")
add_test(NAME shellcheck
    COMMAND ${SHELLCHECK} ${shell_scripts} ${PROJECT_SOURCE_DIR}/.ci/run
        ${PROJECT_SOURCE_DIR}/bench/run)
file(GLOB_RECURSE python_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/bench/*.py
    ${PROJECT_SOURCE_DIR}/cases/*.py
    ${PROJECT_SOURCE_DIR}/cmake/*.py
    ${PROJECT_SOURCE_DIR}/conformance/*.py
    ${PROJECT_SOURCE_DIR}/fuzz/*.py
    ${PROJECT_SOURCE_DIR}/posix/*.py
    ${PROJECT_SOURCE_DIR}/scripts/*.py
    ${PROJECT_SOURCE_DIR}/src/*.py
    ${PROJECT_SOURCE_DIR}/tests/*.py)
# As a module of the tests' Python: Debian 12 ships the command apart.
add_test(NAME pyflakes COMMAND ${Python3_EXECUTABLE} -m pyflakes ${python_sources})
set_tests_properties(format tidy shellcheck pyflakes PROPERTIES LABELS lint)
