# One download for Windows users: the program, its license and a README
# for them, both with Windows' line ends, in a zip with a SHA-256 checksum
# beside it.  `cpack --preset windows-x86` makes both in
# build/windows-x86, and `cpack --preset windows-x64` in build/windows-x64.
configure_file(LICENSE LICENSE.txt NEWLINE_STYLE CRLF)
configure_file(packaging/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS errtext RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt
    DESTINATION .)

# The commit's time, for the signature; cpack reads this file when it runs.
configure_file(cmake/package-time.cmake.in package-time.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-time.cmake)
# The staged program is signed when the packaging command is given a
# certificate (cmake/sign.cmake); the build tree's stays as it was built.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
# CPack zips the staged files in the order their directory lists them,
# with their modes and owner: the zip is made again from them, in this
# order, as the conformance download is (cmake/make-zip.py), and that
# recipe writes the checksum too.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-zip.cmake)
set(CPACK_ERRTEXT_MEMBERS errtext.exe README.txt LICENSE.txt)
set(CPACK_ERRTEXT_PYTHON ${Python3_EXECUTABLE})
set(CPACK_ERRTEXT_MAKE_ZIP ${PROJECT_SOURCE_DIR}/cmake/make-zip.py)

set(CPACK_GENERATOR ZIP)
set(ERRTEXT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${ERRTEXT_PACKAGE_ARCH}")
set(CPACK_PACKAGE_FILE_NAME ${ERRTEXT_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
