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
