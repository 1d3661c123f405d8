# Read by cpack when it makes the Debian package: the package's Depends are
# the packages of this machine's architecture that hold what the packaged
# programs need at run time: their interpreter (the 32-bit runtime loader)
# and every shared library they name (their NEEDED entries), as built now, so
# that a build that links more or less statically asks for more or less.
# 32-bit files come from the multilib packages (lib32z1, libc6-i386, ...); on
# a 32-bit machine from its own.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot tell this machine's architecture (dpkg --print-architecture)")
endif()

# The file names that `program` needs at run time: its interpreter's, then
# the libraries it names.
function(runtime_needs program result)
  execute_process(COMMAND ${CPACK_PIPELINE_HOST_READELF} --wide --program-headers --dynamic ${program}
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the ELF headers of ${program}")
  endif()
  set(names)
  string(REGEX MATCH "Requesting program interpreter: ([^]\n]+)\\]" interpreter "${dump}")
  if(interpreter)
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    list(APPEND names ${name})
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dump}")
  foreach(line IN LISTS needed)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

# The packages of this architecture that hold a 32-bit file named `name`.
function(packages_holding name result)
  set(found)
  foreach(pattern "*lib32/${name}" "*/i386-linux-gnu/${name}")
    execute_process(COMMAND dpkg-query --search "${pattern}" OUTPUT_VARIABLE lines ERROR_QUIET)
    string(REPLACE "\n" ";" lines "${lines}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ": .*" "" holders "${line}")
      string(REPLACE ", " ";" holders "${holders}")
      foreach(package IN LISTS holders)
        string(REGEX REPLACE ":${arch}$" "" package "${package}")
        # Another architecture's package (libc6:i386 on amd64) would need
        # that architecture enabled; the multilib one does not.
        if(package AND NOT package MATCHES ":")
          list(APPEND found ${package})
        endif()
      endforeach()
    endforeach()
    if(found)
      break()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${result} ${found} PARENT_SCOPE)
endfunction()

file(READ "${CPACK_PIPELINE_HOST_PROGRAMS}" programs)
set(names)
foreach(program IN LISTS programs)
  runtime_needs(${program} needs)
  list(APPEND names ${needs})
endforeach()
list(REMOVE_DUPLICATES names)

set(depends)
foreach(name IN LISTS names)
  packages_holding(${name} holders)
  if(NOT holders)
    message(FATAL_ERROR "no installed package of architecture ${arch} holds the 32-bit ${name} "
      "that the programs need at run time")
  endif()
  list(GET holders 0 package)
  list(APPEND depends ${package})
endforeach()
list(REMOVE_DUPLICATES depends)
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
