# The rooms of src/. Each folder is one static library, zol_<folder>, declared in the folder's
# CMakeLists.txt with zol_library(); the ground floor, src/base/ (error.hpp, io.hpp, env.hpp),
# is the room `base`, zol_base. A room's unit tests are one GoogleTest program beside it,
# zol_<folder>_test, declared with zol_test():
#
#   zol_library(json SOURCES encode.cpp reindent.cpp scanner.cpp DEPS zol_base zol_text)
#   zol_test(json SOURCES encode_test.cpp reindent_test.cpp scanner_test.cpp DEPS zol_testing)
#
# DEPS names the rooms whose headers the room's files include; it is the whole list, since every
# room shares the one include root src/. LIBS names the third-party libraries the room itself
# includes and links; no other room gets them. scripts/check_layering.py holds every file of
# src/ against these declarations on every build, and stops the build at a file that includes
# what its target did not declare (tests/layering/ shows it does).
#
# The include root is given with -iquote, not -I: a project header is found only in quotes,
# "room/name.hpp", the form the check reads, and the compiler itself refuses <room/name.hpp>.

set(ZOL_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)
set(ZOL_INCLUDE_ROOT "SHELL:-iquote ${ZOL_SOURCE_ROOT}")
set(ZOL_LAYERING_RULES ${PROJECT_BINARY_DIR}/layering-rules.json)
set_property(GLOBAL PROPERTY ZOL_LAYERING_TARGETS "")

# The room that holds folder (relative to src/): the folder itself. The top of src/ holds no
# room's files.
function(zol_room_of_folder folder out)
  if(folder STREQUAL ".")
    message(FATAL_ERROR "the top of src/ is no room: put the files in a folder of their own")
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Records target for the layering check: its kind, its room, the source files it compiles
# (relative to src/; a library also owns the headers of its folder), the rooms it may use and the
# third-party libraries it links.
function(zol_record_layering target kind room files deps libs)
  set(uses "")
  list(REMOVE_ITEM deps "")
  list(REMOVE_ITEM libs "")
  foreach(dep IN LISTS deps)
    if(NOT dep MATCHES "^zol_(.+)$")
      message(FATAL_ERROR "${target}: DEPS takes rooms (zol_<room>), not ${dep}; use LIBS")
    endif()
    list(APPEND uses ${CMAKE_MATCH_1})
  endforeach()
  file(RELATIVE_PATH declared ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set_property(GLOBAL APPEND PROPERTY ZOL_LAYERING_TARGETS ${target})
  foreach(field IN ITEMS kind room declared files uses libs)
    set_property(GLOBAL PROPERTY ZOL_LAYERING_${target}_${field} "${${field}}")
  endforeach()
endfunction()

function(zol_folder_of_current_list out)
  file(RELATIVE_PATH folder ${ZOL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# files, named inside folder, named from src/.
function(zol_prefixed folder files out)
  set(named "")
  foreach(file IN LISTS files)
    if(folder STREQUAL ".")
      list(APPEND named ${file})
    elseif(file)
      list(APPEND named ${folder}/${file})
    endif()
  endforeach()
  set(${out} ${named} PARENT_SCOPE)
endfunction()

# zol_library(<room> [SOURCES files...] [DEPS zol_<room>...] [LIBS third-party targets...]
#             [ELSEWHERE files...])
# The static library zol_<room> from the folder's SOURCES (an INTERFACE library when there are
# none: headers only). ELSEWHERE names the sources built on other systems only, so that the check
# knows every source file of the folder belongs to the library.
function(zol_library room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;LIBS;ELSEWHERE")
  set(target zol_${room})
  if(arg_SOURCES)
    add_library(${target} STATIC ${arg_SOURCES})
    target_compile_options(${target} PRIVATE ${ZOL_WARNINGS})
    target_compile_options(${target} PUBLIC ${ZOL_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${arg_DEPS} PRIVATE ${arg_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_compile_options(${target} INTERFACE ${ZOL_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${arg_DEPS} ${arg_LIBS})
  endif()
  zol_folder_of_current_list(folder)
  zol_prefixed(${folder} "${arg_SOURCES};${arg_ELSEWHERE}" files)
  zol_record_layering(${target} library ${room} "${files}" "${arg_DEPS}" "${arg_LIBS}")
endfunction()

# zol_test(<name> SOURCES files... [DEPS zol_<room>...] [LIBS third-party targets...])
# The GoogleTest program zol_<name>_test from SOURCES, linked with the room's library (the room of
# the folder), DEPS and LIBS. Built and registered with CTest only when ZOL_TESTS is on; on Linux
# each test case is a CTest test of its own, under an emulator (Wine, qemu) each program is one.
function(zol_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;LIBS")
  set(target zol_${name}_test)
  zol_folder_of_current_list(folder)
  zol_room_of_folder(${folder} room)
  zol_prefixed(${folder} "${arg_SOURCES}" files)
  zol_record_layering(${target} test ${room} "${files}" "zol_${room};${arg_DEPS}"
                      "GTest::gtest;${arg_LIBS}")
  if(NOT ZOL_TESTS)
    return()
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_compile_options(${target} PRIVATE ${ZOL_WARNINGS})
  target_link_libraries(${target} PRIVATE zol_${room} ${arg_DEPS} ${arg_LIBS}
                        GTest::gtest GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Every start of Wine or qemu costs a few tenths of a second: one run of each program.
    add_test(NAME unit.${name} COMMAND ${target} --gtest_color=no)
    set_tests_properties(unit.${name} PROPERTIES LABELS unit TIMEOUT 600)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# zol_program(<target> SOURCES files... DEPS zol_<room>...): the executable from files of the
# folder's room, made at the top of the build directory (build/zol).
function(zol_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_compile_options(${target} PRIVATE ${ZOL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${arg_DEPS})
  zol_folder_of_current_list(folder)
  zol_room_of_folder(${folder} room)
  zol_prefixed(${folder} "${arg_SOURCES}" files)
  zol_record_layering(${target} program ${room} "${files}" "${arg_DEPS}" "")
endfunction()

# Writes what zol_library, zol_test and zol_program recorded to ZOL_LAYERING_RULES, and checks
# src/ against it on every build that changes a file of it.
function(zol_check_layering)
  get_property(targets GLOBAL PROPERTY ZOL_LAYERING_TARGETS)
  set(json "{}")
  foreach(target IN LISTS targets)
    set(entry "{}")
    foreach(field IN ITEMS kind room declared)
      get_property(value GLOBAL PROPERTY ZOL_LAYERING_${target}_${field})
      string(JSON entry SET "${entry}" ${field} "\"${value}\"")
    endforeach()
    foreach(field IN ITEMS files uses libs)
      get_property(values GLOBAL PROPERTY ZOL_LAYERING_${target}_${field})
      set(array "[]")
      set(i 0)
      foreach(value IN LISTS values)
        string(JSON array SET "${array}" ${i} "\"${value}\"")
        math(EXPR i "${i} + 1")
      endforeach()
      string(JSON entry SET "${entry}" ${field} "${array}")
    endforeach()
    string(JSON json SET "${json}" ${target} "${entry}")
  endforeach()
  file(CONFIGURE OUTPUT ${ZOL_LAYERING_RULES} CONTENT "${json}\n")

  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(WARNING "No Python 3: the layering check is left out of the build")
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ZOL_SOURCE_ROOT}/*.cpp ${ZOL_SOURCE_ROOT}/*.hpp)
  set(stamp ${PROJECT_BINARY_DIR}/layering.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_layering.py
            ${ZOL_SOURCE_ROOT} ${ZOL_LAYERING_RULES}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${ZOL_LAYERING_RULES} ${PROJECT_SOURCE_DIR}/scripts/check_layering.py
    COMMENT "Checking the layering of src/ against the rooms' DEPS"
    VERBATIM)
  add_custom_target(zol_layering ALL DEPENDS ${stamp})
endfunction()
