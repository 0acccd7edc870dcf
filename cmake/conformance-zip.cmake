# Makes the conformance download, a zip with a SHA-256 checksum beside
# it, as reproducible as the others: its members are staged with fixed
# permissions and stored in a fixed order with the commit's time, in UTC.
#
#   cmake -D STAGE=DIR -D ZIP=FILE.zip -D EPOCH=SECONDS -D "FILES=a;b" -P conformance-zip.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names)
foreach(path IN LISTS FILES)
  file(COPY ${path} DESTINATION ${STAGE}
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  get_filename_component(name ${path} NAME)
  list(APPEND names ${name})
endforeach()
# Signed as the other downloads' programs are, when the packaging is asked
# to sign (cmake/sign.cmake reads the same environment).
set(CPACK_TEMPORARY_DIRECTORY ${STAGE})
get_filename_component(CPACK_PACKAGE_FILE_NAME ${ZIP} NAME_WLE)
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
file(REMOVE ${ZIP})
# With SOURCE_DATE_EPOCH, every time a member carries is the commit's,
# its access and change times too, which --mtime alone leaves as they are.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH} TZ=UTC
        ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${names}
    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the conformance zip could not be made")
endif()
file(SHA256 ${ZIP} digest)
get_filename_component(zip_name ${ZIP} NAME)
file(WRITE ${ZIP}.sha256 "${digest}  ${zip_name}\n")
