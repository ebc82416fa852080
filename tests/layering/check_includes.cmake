# check_includes.cmake: every #include "folder/..." of a src/ folder must be
# one that src/README.md's table allows that folder.
#
#   cmake -DSOURCE_DIR=<the project's root> -P check_includes.cmake
#
# The table's rows look like "| `codec/` | what | `io`, `archive` |": the
# first cell names the folder, the last lists the folders it may include
# ("nothing" for none). An include of a name without a folder must be a file
# of the including folder itself; an include of any other folder, a program's
# included, is a failure, and so is a src/ folder that the table leaves out.

cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/src/README.md" readme)
string(REGEX MATCHALL "\n\\| `[a-z_]+/` \\|[^\n]*" rows "${readme}")
set(listed "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^\n\\| `([a-z_]+)/`" _ "${row}")
  set(folder "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\|([^|]*)\\|[ ]*$" _ "${row}")
  string(REGEX MATCHALL "`[a-z_]+`" uses "${CMAKE_MATCH_1}")
  string(REPLACE "`" "" uses "${uses}")
  set(allowed_${folder} ${uses})
  list(APPEND listed ${folder})
endforeach()

set(failures "")
file(GLOB folders RELATIVE "${SOURCE_DIR}/src" LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/${folder}")
    continue()
  endif()
  if(NOT folder IN_LIST listed)
    list(APPEND failures "src/${folder}/ has no row in src/README.md")
    continue()
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.hpp"
       "${SOURCE_DIR}/src/${folder}/*.cpp" "${SOURCE_DIR}/src/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      # A relative include ("../io/x.h", which installed headers use) names the
      # folder after its "../".
      string(REGEX REPLACE "^(\\.\\./)+" "" target "${target}")
      if(NOT target MATCHES "/")
        if(NOT EXISTS "${SOURCE_DIR}/src/${folder}/${target}")
          list(APPEND failures "${shown}: \"${target}\" is not a file of src/${folder}/")
        endif()
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" used "${target}")
      if(used STREQUAL folder OR used IN_LIST allowed_${folder})
        continue()
      endif()
      list(APPEND failures "${shown}: includes \"${target}\", but src/README.md does not let ${folder}/ use ${used}/")
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " message)
  message(FATAL_ERROR "include layering broken:\n  ${message}")
endif()
list(LENGTH listed count)
message(STATUS "include layering holds for ${count} folders")
