# Run by cpack after it made the Windows zip (CPACK_POST_BUILD_SCRIPTS): makes the installer
# zol-<version>-windows-x86_64.msi beside it, from the same staged files (zol.exe, README.md,
# LICENSE.txt), so that both carry the same zol.exe.
#
# wixl (msitools) builds the MSI from zol.wxs (which names the files relative to the folder it
# runs in: wixl takes no absolute path there). It does not know WiX's Environment element, so
# msibuild then adds the MSI's own Environment table (environment.idt: the system Path gets
# [INSTALLDIR] appended on install, and loses it on removal) and the two standard actions that
# apply it, WriteEnvironmentStrings and RemoveEnvironmentStrings, at the places Windows
# Installer's documentation gives them in InstallExecuteSequence.
#
# The same commit gives the same bytes: the product code comes from the version, the package
# code from the version and the files packed (it must change whenever they do), the files are
# dated SOURCE_DATE_EPOCH in the cabinet, and msi_dates.py sets the summary's two dates to it.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()

set(here "${CMAKE_CURRENT_LIST_DIR}")
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT EXISTS "${staged}/zol.exe")
  message(FATAL_ERROR "msi: no zol.exe among the staged files in ${staged}")
endif()
set(name "zol-${CPACK_PACKAGE_VERSION}-windows-x86_64")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/msi")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/files")
set(hashes "")
foreach(file IN ITEMS zol.exe README.md LICENSE.txt)
  file(COPY_FILE "${staged}/${file}" "${work}/files/${file}")
  file(SHA256 "${staged}/${file}" hash)
  string(APPEND hashes "${file} ${hash}\n")
endforeach()

set(namespace 2c5d8f3a-7b1e-4d6c-9a0f-3e8b1c4d7a52)
string(UUID product NAMESPACE ${namespace} NAME "product ${CPACK_PACKAGE_VERSION}" TYPE SHA1 UPPER)
string(UUID package NAMESPACE ${namespace}
       NAME "package ${CPACK_PACKAGE_VERSION}\n${hashes}" TYPE SHA1 UPPER)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch)
  foreach(file IN ITEMS zol.exe README.md LICENSE.txt)
    execute_process(COMMAND touch -d "@${epoch}" "${work}/files/${file}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

set(msi "${work}/${name}.msi")
execute_process(
  COMMAND "${CPACK_ZOL_WIXL}" --arch x64 -D "Version=${CPACK_PACKAGE_VERSION}"
          -D "ProductCode=${product}" -D "PackageCode=${package}" -D "SourceDir=files"
          -o "${msi}" "${here}/zol.wxs"
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "wixl failed on ${here}/zol.wxs:\n${errors}")
endif()
execute_process(
  COMMAND "${CPACK_ZOL_MSIBUILD}" "${msi}" -i "${here}/environment.idt"
          -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
          -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
  RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "msibuild failed on ${msi}:\n${errors}")
endif()
# The package code (the summary's revision number): wixl makes a random one whatever zol.wxs says.
# msibuild takes -s only alone, with all four values.
execute_process(
  COMMAND "${CPACK_ZOL_MSIBUILD}" "${msi}"
          -s "zol, command-line client for the zol transcription service" "The zol developers"
             "x64;1033" "{${package}}"
  RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "msibuild -s failed on ${msi}:\n${errors}")
endif()
if(epoch)
  execute_process(COMMAND "${CPACK_ZOL_PYTHON}" "${here}/msi_dates.py" "${msi}" "${epoch}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msi_dates.py failed on ${msi}")
  endif()
endif()
file(COPY_FILE "${msi}" "${CPACK_PACKAGE_DIRECTORY}/${name}.msi")
message(STATUS "msi: ${CPACK_PACKAGE_DIRECTORY}/${name}.msi generated")
