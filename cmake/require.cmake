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

# The Python that runs the tests, for every directory of the build: the
# one named by Python3_EXECUTABLE, or else the first python3 on PATH that
# imports each MODULE:PACKAGE given, or else Debian's own.  The modules are
# Debian's packages, installed for Debian's python3; a virtual environment
# or a pyenv ahead of it on PATH lacks them, and is passed over.
function(errtext_require_python)
  if(Python3_EXECUTABLE)
    set(candidates ${Python3_EXECUTABLE})
  else()
    set(candidates)
    string(REPLACE ":" ";" path "$ENV{PATH}")
    foreach(directory IN LISTS path /usr/bin)
      if(NOT directory STREQUAL "" AND EXISTS ${directory}/python3)
        list(APPEND candidates ${directory}/python3)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES candidates)
  endif()
  set(imports "import sys")
  set(packages)
  foreach(pair IN LISTS ARGN)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 module)
    list(GET pair 1 package)
    string(APPEND imports "; import ${module}")
    list(APPEND packages ${package})
  endforeach()
  set(tried)
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND ${candidate} -c "${imports}; assert sys.version_info >= (3, 9)"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
    if(status EQUAL 0)
      set(Python3_EXECUTABLE ${candidate} CACHE FILEPATH
          "The Python that runs the tests" FORCE)
      return()
    endif()
    string(REGEX MATCH "No module named '[^']*'" why "${error}")
    if(why STREQUAL "")
      set(why "it does not run or is older than 3.9")
    endif()
    list(APPEND tried "  ${candidate}: ${why}")
  endforeach()
  if(NOT tried)
    set(tried "  none: no python3 on PATH")
  endif()
  list(JOIN tried "\n" tried)
  list(JOIN packages " " packages)
  message(FATAL_ERROR "the developer build needs a python3 with Debian's "
      "python3 ${packages}, and found none; it tried:\n${tried}\n"
      "Install them (apt-get install python3 ${packages}), or name an "
      "interpreter that has them: -D Python3_EXECUTABLE=PATH")
endfunction()

