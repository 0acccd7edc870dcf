# Makes a download's zip, with a SHA-256 checksum beside it, with the
# recipe of every download (make-zip.py): its members are staged, signed
# when the packaging is asked to sign, and zipped in the order given.
#
# cpack runs it (cmake/package.cmake) once it has staged the download's
# files and signed them (cmake/sign.cmake); it takes the zip and the
# checksum to the package directory.  The conformance download is made by
# it as a script, and scripts/check-download makes a download again by it
# with the download's signatures on the build's programs:
#
#   cmake -D PYTHON=python3 -D STAGE=DIR -D ZIP=FILE.zip -D EPOCH=SECONDS
#       -D "FILES=a;b" -P download-zip.cmake
if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  set(PYTHON ${CPACK_ERRTEXT_PYTHON})
  set(ZIP ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
  set(EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(staged)
  foreach(name IN LISTS CPACK_ERRTEXT_MEMBERS)
    list(APPEND staged ${CPACK_TEMPORARY_DIRECTORY}/${name})
  endforeach()
  set(CPACK_EXTERNAL_BUILT_PACKAGES ${ZIP} ${ZIP}.sha256)
else()
  file(REMOVE_RECURSE ${STAGE})
  file(MAKE_DIRECTORY ${STAGE})
  set(staged)
  foreach(path IN LISTS FILES)
    file(COPY ${path} DESTINATION ${STAGE})
    get_filename_component(name ${path} NAME)
    list(APPEND staged ${STAGE}/${name})
  endforeach()
  # Signed as the other downloads' programs are, with the two variables
  # that cpack sets for cmake/sign.cmake.
  set(CPACK_TEMPORARY_DIRECTORY ${STAGE})
  get_filename_component(CPACK_PACKAGE_FILE_NAME ${ZIP} NAME_WLE)
  set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
  include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
endif()
execute_process(
    COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make-zip.py --epoch ${EPOCH}
        --out ${ZIP} --sha256 ${ZIP}.sha256 ${staged}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIP} could not be made")
endif()
