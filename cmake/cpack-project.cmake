# Read by cpack once per generator, with CPACK_GENERATOR naming the one at work.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$" AND NOT CPACK_ZOL_MAN_PAGE)
  message(FATAL_ERROR "The ${CPACK_GENERATOR} package needs the zol(1) manual page, which was "
                      "not built: install scdoc (apt-get install scdoc) and configure the build "
                      "again.")
endif()
# The archives (the portable tarball, the Windows zip) hold one folder named as the file; the
# Debian and rpm packages install under /usr.
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
