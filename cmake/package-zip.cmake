# Run by cpack once it has zipped the staged (and perhaps signed) files,
# before it copies the zip to the package directory: makes the zip again
# from the same files with the recipe of every download, and writes its
# checksum beside where the zip goes.
set(files)
foreach(name IN LISTS CPACK_ERRTEXT_MEMBERS)
  list(APPEND files ${CPACK_TEMPORARY_DIRECTORY}/${name})
endforeach()
get_filename_component(zip_name ${CPACK_PACKAGE_FILES} NAME)
execute_process(
    COMMAND ${CPACK_ERRTEXT_PYTHON} ${CPACK_ERRTEXT_MAKE_ZIP}
        --epoch $ENV{SOURCE_DATE_EPOCH} --out ${CPACK_PACKAGE_FILES}
        --sha256 ${CPACK_PACKAGE_DIRECTORY}/${zip_name}.sha256 ${files}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${zip_name} could not be made")
endif()
