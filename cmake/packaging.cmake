# Everything that makes zol installable beyond the binary itself: the manual page built from its
# scdoc source, the shell completions, the documents, and the packages CPack makes from them.
# Included from the top-level CMakeLists.txt after the zol target is defined.
include(GNUInstallDirs)

set(ZOL_HOMEPAGE "https://zol.dev")
set(ZOL_MAINTAINER "The zol developers <maintainers@zol.dev>")

# --- Manual page -------------------------------------------------------------------------------
# zol(1) is written in scdoc and turned into roff at build time. Without scdoc the build still
# works, without the page; the Debian package refuses to be made then.
find_program(ZOL_SCDOC scdoc)
find_program(ZOL_GZIP gzip)
set(ZOL_MAN_PAGE OFF)
if(WIN32)
  # No manual pages on Windows: the README in the zip is the documentation there.
elseif(ZOL_SCDOC AND ZOL_GZIP)
  set(ZOL_MAN_PAGE ON)
  set(ZOL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/zol.1.scd)
  set(ZOL_MAN_OUTPUT ${PROJECT_BINARY_DIR}/doc/zol.1)
  add_custom_command(
    OUTPUT ${ZOL_MAN_OUTPUT} ${ZOL_MAN_OUTPUT}.gz
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${ZOL_SCDOC} -DGZIP=${ZOL_GZIP}
            -DVERSION=${PROJECT_VERSION} -DSOURCE=${ZOL_MAN_SOURCE} -DOUTPUT=${ZOL_MAN_OUTPUT}
            -P ${PROJECT_SOURCE_DIR}/cmake/man-page.cmake
    DEPENDS ${ZOL_MAN_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/man-page.cmake
    COMMENT "Generating the zol(1) manual page"
    VERBATIM)
  add_custom_target(zol_man ALL DEPENDS ${ZOL_MAN_OUTPUT} ${ZOL_MAN_OUTPUT}.gz)
  install(FILES ${ZOL_MAN_OUTPUT}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc or gzip not found: the zol(1) manual page will not be built "
                 "(Debian: apt-get install scdoc)")
endif()

# --- Shell completions and documents ------------------------------------------------------------
# Each where its shell looks under the prefix: bash-completion and fish search
# <prefix>/share/... through XDG_DATA_DIRS (fish only when it is set, as login sessions set it),
# and zsh's default fpath holds /usr/local/share/zsh/site-functions, the place Fedora and openSUSE
# use under /usr as well. Debian's zsh looks in /usr/share/zsh/vendor-completions instead: the
# Debian package moves the file there (cmake/debian-docs.cmake).
if(UNIX)
  install(FILES completions/zol.bash RENAME zol
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completions/_zol DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES completions/zol.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
if(WIN32)
  # LICENSE.txt: Windows opens a file by its extension, and one without it does not open with a
  # double click.
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- Packages -----------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME zol)
set(CPACK_PACKAGE_VENDOR "The zol developers")
set(CPACK_PACKAGE_CONTACT "${ZOL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ZOL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the zol transcription service")
# Wrapped by hand: Debian shows the lines of the long description as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
zol works with the zol transcription service, which turns online videos
(YouTube URLs) into transcripts kept per account. It stores your API key,
shows your transcript allowance, lists, searches, fetches and submits
transcripts, and reads and replaces their summaries.

Each run sends at most one HTTPS request and prints the service's JSON
answer, re-indented, on standard output. The package holds the zol program,
its manual page, and completions for bash, zsh and fish.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/\\\\.cache/" "__pycache__")

if(WIN32)
  # Windows (the cross-build of cmake/mingw-w64-x86_64.cmake): zol-<version>-windows-x86_64.zip,
  # holding one folder of that name with zol.exe, README.md and LICENSE.txt. zol.exe is static and
  # needs no DLL beside it. Made by `cmake --build build-windows --target package`.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zol-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # And beside it the installer, zol-<version>-windows-x86_64.msi, made from the same files with
  # wixl and msibuild (Debian's msitools) by packaging/windows/msi.cmake, with Debian's
  # python3-olefile for its dates. Without those tools the zip is made alone.
  find_program(ZOL_WIXL wixl)
  find_program(ZOL_MSIBUILD msibuild)
  find_program(ZOL_PACKAGING_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(ZOL_WIXL AND ZOL_MSIBUILD AND ZOL_PACKAGING_PYTHON)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/msi.cmake)
    set(CPACK_ZOL_WIXL ${ZOL_WIXL})
    set(CPACK_ZOL_MSIBUILD ${ZOL_MSIBUILD})
    set(CPACK_ZOL_PYTHON ${ZOL_PACKAGING_PYTHON})
  else()
    message(STATUS "wixl or msibuild not found: the package target makes no MSI "
                   "(Debian: apt-get install wixl msitools python3-olefile)")
  endif()
elseif(ZOL_LINUXDEPS_PREFIX)
  # The portable Linux build (cmake/linux-musl.cmake), one static program that needs no library,
  # in three packages of the same files:
  #  - zol-<version>-linux-<arch>.tar.gz, one folder of that name holding the installed tree
  #    (bin/zol, share/man, the completions, share/doc/zol), to unpack into /usr/local or
  #    anywhere else;
  #  - zol_<version>_<amd64|arm64>.deb for Debian and Ubuntu, depending on no package at all, so
  #    that one file installs on every release of them;
  #  - zol-<version>-1.<arch>.rpm for Fedora, RHEL, openSUSE and the others that install rpm
  #    packages, requiring no library either.
  set(CPACK_GENERATOR TGZ DEB RPM)
  set(ZOL_DEBIAN_ARCH_OF_x86_64 amd64)
  set(ZOL_DEBIAN_ARCH_OF_aarch64 arm64)
  set(CPACK_PACKAGE_FILE_NAME "zol-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZOL_DEBIAN_ARCH_OF_${CMAKE_SYSTEM_PROCESSOR}})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # The overrides of the static program (packaging/debian/lintian-overrides.static says why).
  set(CPACK_ZOL_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides.static)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
  set(CPACK_RPM_PACKAGE_URL "${ZOL_HOMEPAGE}")
  # Installed under /usr, where its paths (the completions, the manual page) are looked for.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_SUMMARY "Command-line client for the zol transcription service")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_COMPRESSION_TYPE xz)
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/changelog)
  # rpm finds no library the static program needs; the package owns its files and its
  # documentation folder, not the folders the shells and the system own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
      /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d
      /usr/share/man /usr/share/man/man1)
  set(CPACK_RPM_USER_FILELIST "%doc /usr/share/doc/zol/README.md"
                              "%license /usr/share/doc/zol/LICENSE")
  # The same bytes from every build of a commit: the build time and every file's time are the
  # commit's (SOURCE_DATE_EPOCH, which scripts/release.sh sets), and the build host is no
  # machine's name. Without SOURCE_DATE_EPOCH rpmbuild takes the time of the build.
  # rpmbuild's own finishing (stripping, build-id links, compressing manual pages) has nothing
  # to do: CPack strips the program and the page is compressed already.
  # The packager is the contact Debian's package names as its maintainer.
  string(CONFIGURE [[
%define packager ${ZOL_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define __strip /bin/true
%define __os_install_post %{nil}
%define debug_package %{nil}]] CPACK_RPM_SPEC_MORE_DEFINE)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-docs.cmake)
  set(CPACK_ZOL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(CPACK_ZOL_GZIP ${ZOL_GZIP})
  set(CPACK_ZOL_STRIP ${CMAKE_STRIP})
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian, from source: zol_<version>_<arch>.deb, linking the system's shared libraries and
  # depending on the packages that hold them (found by dpkg-shlibdeps), so it installs on the
  # Debian release it was built on and later ones that keep those packages' names.
  set(CPACK_GENERATOR DEB)
  if(ZOL_DEBIAN_ARCH)
    # A cross-build (cmake/debian-arm64.cmake) names the architecture it builds for; dpkg would
    # name the machine's own.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZOL_DEBIAN_ARCH})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_ZOL_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides)
  # Adds the copyright file and the changelog Debian asks for (see cmake/debian-docs.cmake).
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-docs.cmake)
  set(CPACK_ZOL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(CPACK_ZOL_GZIP ${ZOL_GZIP})
  set(CPACK_ZOL_STRIP ${CMAKE_STRIP})
else()
  set(CPACK_GENERATOR TGZ)
endif()

# Either Debian package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The system's trusted root certificates, which every HTTPS request checks the server against.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Checked when cpack runs, per generator (see cmake/cpack-project.cmake).
set(CPACK_ZOL_MAN_PAGE ${ZOL_MAN_PAGE})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)

include(CPack)
