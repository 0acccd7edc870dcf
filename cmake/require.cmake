# A developer build stops at once when a tool it needs is missing, and says
# which Debian package brings it; `bash scripts/test` installs them all.
function(errtext_require_program variable package)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR "${ARGV2} not found: the developer build needs "
        "Debian's ${package}")
  endif()
endfunction()

function(errtext_require_package name package)
  find_package(${name} ${ARGN})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} not found: the developer build needs "
        "Debian's ${package}")
  endif()
endfunction()

# A module that the tests' Python scripts import.
function(errtext_require_python_module module package)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${module}"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${module} not found for ${Python3_EXECUTABLE}: the "
        "developer build needs Debian's ${package}")
  endif()
endfunction()
