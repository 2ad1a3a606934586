# `cmake --install` lays out a folder the program runs from: TALVERO beside bin/token.txt,
# bin/img/ with the window's images, and ADB/ for the user's adb. CPack packs it as .deb and .zip.
install(TARGETS TALVERO RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bin/img DESTINATION bin)
install(DIRECTORY DESTINATION ADB)
# An empty token file, never one over the user's own tokens.
install(CODE [[
  set(token_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/token.txt")
  if(NOT EXISTS "${token_file}")
    file(WRITE "${token_file}" "")
  endif()
]])

set(CPACK_PACKAGE_NAME talvero)
set(CPACK_PACKAGE_VENDOR "TALVERO")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Attaches rented Android phones to adb through local relays")
set(CPACK_PACKAGE_CONTACT "TALVERO support")
set(CPACK_GENERATOR "DEB;ZIP")
# The .deb installs under /opt/talvero; the .zip unpacks to the bare folder.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_per_generator.cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adb")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg keeps the user's tokens over an upgrade or removal only in a conffile (path as installed
# by the .deb, see cpack_per_generator.cmake).
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/opt/talvero/bin/token.txt\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
include(CPack)
