# Installed as a Unix tool: the program, its manual page, and its license
# and README among the documentation.
include(GNUInstallDirs)
install(TARGETS errtext RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page names the version it belongs to, and that version's day as
# the change log gives it; until its section is dated, the day it is
# built (SOURCE_DATE_EPOCH's, where that is set), so that no page claims
# a release day it does not have.
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ERRTEXT_RELEASED
    REGEX "^## ${version_pattern} - [0-9]+-[0-9]+-[0-9]+$")
string(TIMESTAMP ERRTEXT_MAN_DATE "%Y-%m-%d" UTC)
if(ERRTEXT_RELEASED MATCHES "([0-9]+-[0-9]+-[0-9]+)$")
  set(ERRTEXT_MAN_DATE ${CMAKE_MATCH_1})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
configure_file(man/errtext.1 errtext.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/errtext.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
