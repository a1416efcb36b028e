# Read by cpack once per generator, with CPACK_GENERATOR naming the one at work.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_ZOL_MAN_PAGE)
  message(FATAL_ERROR "The Debian package needs the zol(1) manual page, which was not built: "
                      "install scdoc (apt-get install scdoc) and configure the build again.")
endif()
