# The Windows program: its file's properties, its download, and the
# command-line table run on the Windows API under Wine.  The scripts are
# named by path, not as the imported Python3::Interpreter, which CTest
# would run under the emulator.

# A network message module of our own: texts from windmc, and a
# resource-only DLL with no entry point and no imports.
errtext_require_program(WINDMC binutils-mingw-w64-i686 i686-w64-mingw32-windmc windmc)
errtext_require_python_module(pefile python3-pefile)
add_custom_command(
    OUTPUT netmsg.rc MSG00001.bin
    COMMAND ${WINDMC} -h ${CMAKE_CURRENT_BINARY_DIR} -r ${CMAKE_CURRENT_BINARY_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/fixture/netmsg.mc
    DEPENDS fixture/netmsg.mc
    VERBATIM)
add_library(fixture_netmsg MODULE ${CMAKE_CURRENT_BINARY_DIR}/netmsg.rc)
target_include_directories(fixture_netmsg PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
# Not beside errtext.exe: a module there is what the tests plant on purpose.
set_target_properties(fixture_netmsg PROPERTIES
    OUTPUT_NAME netmsg PREFIX "" LINKER_LANGUAGE C
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixture)
target_link_options(fixture_netmsg PRIVATE -nostdlib -Wl,-e,0 -s)

add_test(NAME pe_properties
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_pe.py
        --version ${PROJECT_VERSION} --floor $<TARGET_FILE:empty_wmain>
        $<TARGET_FILE:errtext>)

add_test(NAME package
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py
        ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}/CPackConfig.cmake
        $<TARGET_FILE:errtext> ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_BINARY_DIR}/${ERRTEXT_PACKAGE_NAME}.zip)

# Two more builds from clean: slow, and alone on the machine's cores.
add_test(NAME reproducible
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_reproducible.py
        ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reproducible)
set_tests_properties(reproducible PROPERTIES RUN_SERIAL ON)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "wine not found: the developer build runs the Windows "
      "program under Debian's wine and wine32:i386")
endif()

# A private 32-bit prefix in the build tree, never the user's; the
# scripts add Wine's other settings (wine_prefix.py).
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
set(wine_environment WINEPREFIX=${wine_prefix} WINEARCH=win32)

add_test(NAME wine_start
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py start)
add_test(NAME wine_stop
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.py stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

add_test(NAME cli
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_cli.py
        --platform windows --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
        --module $<TARGET_FILE:fixture_netmsg>
        $<TARGET_FILE:errtext>)
set_tests_properties(cli PROPERTIES FIXTURES_REQUIRED wine)

# What a console shows and a redirect gets, in German and French.
add_test(NAME console
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_console.py
        --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
        --locales ${CMAKE_CURRENT_BINARY_DIR}/locales
        $<TARGET_FILE:errtext>)
set_tests_properties(console PROPERTIES FIXTURES_REQUIRED wine)

set_tests_properties(wine_start wine_stop cli console PROPERTIES
    ENVIRONMENT "${wine_environment}"
    RESOURCE_LOCK wineprefix)
