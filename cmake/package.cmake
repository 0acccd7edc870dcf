# One download for Windows users: the program, its license and a README
# for them, both with Windows' line ends, in a zip with a SHA-256 checksum
# beside it.  `cpack --preset windows-x86` makes both in
# build/windows-x86, and `cpack --preset windows-x64` in build/windows-x64.
configure_file(LICENSE LICENSE.txt NEWLINE_STYLE CRLF)
configure_file(packaging/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS errtext RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt
    DESTINATION .)

# The members' times are the commit's too, so the zip is as reproducible
# as the program; cpack reads this file when it runs.
configure_file(cmake/package-time.cmake.in package-time.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-time.cmake)
# The staged program is signed when the packaging command is given a
# certificate (cmake/sign.cmake); the build tree's stays as it was built.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)

set(CPACK_GENERATOR ZIP)
set(ERRTEXT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${ERRTEXT_PACKAGE_ARCH}")
set(CPACK_PACKAGE_FILE_NAME ${ERRTEXT_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
