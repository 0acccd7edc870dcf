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
    ${PROJECT_SOURCE_DIR}/bench/*.c)

add_test(NAME format
    COMMAND ${CLANG_FORMAT} --dry-run --Werror ${lint_sources})
# Every file of ours in the compilation database, headers through them.
add_test(NAME tidy
    COMMAND ${RUN_CLANG_TIDY} -quiet -p ${PROJECT_BINARY_DIR}
        "${PROJECT_SOURCE_DIR}/(src|posix|tests)/")
set_tests_properties(format tidy PROPERTIES LABELS lint)
