# Run by cpack as it stages the Debian package: the files that Debian asks of
# every package beside its own. A package made here is its project's own, a
# native one, so its changelog is changelog.gz: one entry, for this version,
# dated now.
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  message(FATAL_ERROR "debian_files.cmake is run by cpack only, as it stages a package")
endif()
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc} ${usr}/share/lintian/overrides)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc})
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME})

string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}, packaged from its build tree.

 -- ${CPACK_PACKAGE_CONTACT}  ${now}
")
# -n: no name or time inside, as Debian asks.
execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot compress the package's changelog (gzip)")
endif()
