# Installed as a Unix tool: the program, its manual page, and its license
# and README among the documentation.
include(GNUInstallDirs)
install(TARGETS errtext RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/errtext.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
