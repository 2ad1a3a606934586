# Read by CPack once per generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/talvero)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
