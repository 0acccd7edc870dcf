# Installed as a Unix tool: the program, its manual page, and its license
# and README among the documentation.
include(GNUInstallDirs)
install(TARGETS errtext RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page names the version it belongs to.
configure_file(man/errtext.1 errtext.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/errtext.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
