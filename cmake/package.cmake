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
# CPack stages the files and zips nothing itself: its own zip would have
# the staged files in the order their directory lists them, with their
# modes and owner.  The zip is made from them, in this order, by the
# recipe of every download (cmake/download-zip.cmake), which writes the
# checksum too.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/download-zip.cmake)
set(CPACK_ERRTEXT_MEMBERS errtext.exe README.txt LICENSE.txt)
set(CPACK_ERRTEXT_PYTHON ${Python3_EXECUTABLE})

set(ERRTEXT_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${ERRTEXT_PACKAGE_ARCH}")
set(CPACK_PACKAGE_FILE_NAME ${ERRTEXT_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
