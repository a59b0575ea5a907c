# The Debian package: cpack -G DEB in a Release build folder.

set(CPACK_PACKAGE_NAME klaxmoor)
set(CPACK_PACKAGE_VENDOR "Klaxmoor developers")
set(CPACK_PACKAGE_CONTACT "Klaxmoor developers <maintainers@users.noreply.c-seed-b18921ca.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, play and extract the sound effects of DOOM II")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description below the summary; CPack indents it and marks empty lines.
file(READ ${CMAKE_CURRENT_LIST_DIR}/description KLAXMOOR_DESCRIPTION)
string(STRIP "${KLAXMOOR_DESCRIPTION}" KLAXMOOR_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${KLAXMOOR_DESCRIPTION}")
# dpkg-shlibdeps finds what the binaries link against; the sound libraries are opened only
# when a sound plays, so they are recommended instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0 | libasound2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "freedoom")

# What Debian wants beside the README and LICENSE: the copyright file and the package's
# changelog, both in the documentation folder, compressed where Debian compresses.
set(KLAXMOOR_DEBIAN_DOC ${PROJECT_BINARY_DIR}/debian-doc)
add_custom_command(OUTPUT ${KLAXMOOR_DEBIAN_DOC}/changelog.Debian.gz ${KLAXMOOR_DEBIAN_DOC}/copyright
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KLAXMOOR_DEBIAN_DOC}
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${KLAXMOOR_DEBIAN_DOC}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/copyright ${KLAXMOOR_DEBIAN_DOC}/copyright
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_CURRENT_LIST_DIR}/copyright
  VERBATIM)
add_custom_target(debian_doc ALL
  DEPENDS ${KLAXMOOR_DEBIAN_DOC}/changelog.Debian.gz ${KLAXMOOR_DEBIAN_DOC}/copyright)
# Only the package gets them, not an install under /usr/local.
set(CPACK_INSTALLED_DIRECTORIES ${KLAXMOOR_DEBIAN_DOC} ${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/klaxmoor)

include(CPack)
