# Read by cpack when it makes the Debian package: the package's Depends are
# the packages that hold what the packaged programs need at run time: their
# interpreter (the 32-bit runtime loader) and every shared library they name
# (their NEEDED entries), as built now, so that a build that links more or
# less statically asks for more or less. Which package holds which file is
# the build's list (TUL_RUNTIME_HOLDERS: the multilib packages of a 64-bit
# machine, libc6-i386, lib32z1, ...), checked against dpkg here.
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

# The package that holds the 32-bit file `name`: the one the build's list
# gives (TUL_RUNTIME_HOLDERS, whence pipeline-host names it too), where dpkg
# says that package of this architecture holds such a file here.
function(holder_of name result)
  set(package)
  foreach(holder IN LISTS CPACK_PIPELINE_HOST_RUNTIME_HOLDERS)
    string(REPLACE "=" ";" holder ${holder})
    list(GET holder 0 file)
    if(file STREQUAL name)
      list(GET holder 1 package)
    endif()
  endforeach()
  if(NOT package)
    message(FATAL_ERROR "the programs need the 32-bit ${name} at run time, "
      "and TUL_RUNTIME_HOLDERS (CMakeLists.txt) names no package that holds it")
  endif()
  execute_process(COMMAND dpkg-query --listfiles ${package} OUTPUT_VARIABLE files ERROR_QUIET)
  string(FIND "${files}\n" "/lib32/${name}\n" in_lib32)
  string(FIND "${files}\n" "/i386-linux-gnu/${name}\n" in_multiarch)
  if(in_lib32 EQUAL -1 AND in_multiarch EQUAL -1)
    message(FATAL_ERROR "${package}, which TUL_RUNTIME_HOLDERS (CMakeLists.txt) names for the 32-bit "
      "${name}, is not installed here or holds no such file")
  endif()
  set(${result} ${package} PARENT_SCOPE)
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
  holder_of(${name} package)
  list(APPEND depends ${package})
endforeach()
list(REMOVE_DUPLICATES depends)
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
