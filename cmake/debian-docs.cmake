# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of each Linux package, before they
# are packed: finishes them the way Debian's own packages are.
#  - the binary, already stripped of its symbols, loses the .comment and .note sections too, in
#    every package, so that the tarball, the .deb and the .rpm of one build carry the same bytes.
# And adds what Debian expects and is of no use elsewhere:
#  - /usr/share/doc/zol/copyright: the licence in Debian's machine-readable format, made from
#    LICENSE so that the two never differ; it replaces LICENSE there.
#  - /usr/share/doc/zol/changelog.gz: packaging/debian/changelog, whose newest entry must name
#    this version.
#  - /usr/share/lintian/overrides/zol: CPACK_ZOL_LINTIAN_OVERRIDES, the notes of lintian that do
#    not apply to this build, each with its reason.
#  - the zsh completion moves to /usr/share/zsh/vendor-completions, where Debian's zsh looks for
#    the completions of packages (its fpath has no /usr/share/zsh/site-functions).
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM|TGZ)$")
  return()
endif()

# Under <prefix>/bin, or <folder>/bin in an archive: every file named zol, less the completion.
file(GLOB_RECURSE program LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/zol")
list(FILTER program INCLUDE REGEX "/bin/zol$")
list(LENGTH program count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "no single bin/zol among the staged files of ${CPACK_GENERATOR}: ${program}")
endif()
# Only sections outside the loaded segments: taking out an allocated one such as
# .note.gnu.build-id would leave program headers that describe it no more, and strip drops the
# read-only-after-relocation segment (GNU_RELRO) then.
execute_process(COMMAND "${CPACK_ZOL_STRIP}" --remove-section=.comment --remove-section=.note
                        "${program}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip failed on the zol binary")
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
set(debian "${CPACK_ZOL_DEBIAN_DIR}")

# LICENSE: a title line, a blank line, the copyright line, then the licence text.
file(STRINGS "${doc}/LICENSE" license_lines ENCODING UTF-8)
list(POP_FRONT license_lines title blank copyright_line)
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${copyright_line}")
if(NOT title STREQUAL "MIT License" OR copyright_holder STREQUAL copyright_line)
  message(FATAL_ERROR "LICENSE does not begin with the MIT title and a copyright line")
endif()
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")

file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Source: ${CPACK_PACKAGE_HOMEPAGE_URL}

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
 The MIT License, as in the file LICENSE of the source.
 .
${license_text}")
file(REMOVE "${doc}/LICENSE")

file(STRINGS "${debian}/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not for version "
                      "${CPACK_PACKAGE_VERSION}: ${changelog_head}")
endif()
execute_process(COMMAND "${CPACK_ZOL_GZIP}" -9 -n -c "${debian}/changelog"
                OUTPUT_FILE "${doc}/changelog.gz" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${debian}/changelog")
endif()
set(overrides "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_ZOL_LINTIAN_OVERRIDES}" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz"
           "${overrides}/${CPACK_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(share "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share")
file(MAKE_DIRECTORY "${share}/zsh/vendor-completions")
file(RENAME "${share}/zsh/site-functions/_zol" "${share}/zsh/vendor-completions/_zol")
file(REMOVE_RECURSE "${share}/zsh/site-functions")
