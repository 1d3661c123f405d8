# The sanitizer build (TUL_SANITIZE), included by the top CMakeLists.txt
# before any target, so that everything is built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# The sanitizers' run-time settings and the reach of memory under
# emulation, linked straight into every target made from here on (objects
# of a library are pulled only when needed, and nothing refers to these);
# built once for the 32-bit targets and once for the machine's own.
set(sanitize_sources ${CMAKE_CURRENT_LIST_DIR}/options.cpp ${CMAKE_CURRENT_LIST_DIR}/address_space.cpp)
add_library(tul_sanitize_options OBJECT ${sanitize_sources})
add_library(tul_sanitize_options_native OBJECT ${sanitize_sources})
set_target_properties(tul_sanitize_options_native PROPERTIES TUL_NATIVE ON)
link_libraries($<IF:$<BOOL:$<TARGET_PROPERTY:TUL_NATIVE>>,tul_sanitize_options_native,tul_sanitize_options>)
# GoogleTest's install rules would have to export that object library too;
# nothing of this build is installed.
set(INSTALL_GTEST OFF CACHE BOOL "install GoogleTest" FORCE)
