# Checks that a DLL exports exactly the names of a list, no more and no fewer.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<file.dll> -DEXPECTED=name,name,... -P check_exports.cmake
#
# The names are read from the "[Ordinal/Name Pointer] Table" that objdump -p prints for a PE
# file; a missing or an extra name fails the check.

cmake_minimum_required(VERSION 3.20)

foreach(var OBJDUMP DLL EXPECTED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
if(NOT EXISTS "${DLL}")
  message(FATAL_ERROR "check_exports: ${DLL} does not exist")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}"
                OUTPUT_VARIABLE dump ERROR_VARIABLE dump_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_exports: ${OBJDUMP} -p failed (${rc}): ${dump_errors}")
endif()

string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start EQUAL -1)
  # No name table at all: every expected name is missing.
  set(exported "")
else()
  string(SUBSTRING "${dump}" ${table_start} -1 table)
  # Brackets and semicolons would upset CMake's list splitting; export names hold neither.
  string(REPLACE "\r" "" table "${table}")
  string(REPLACE ";" "," table "${table}")
  string(REPLACE "[" "<" table "${table}")
  string(REPLACE "]" ">" table "${table}")
  string(REPLACE "\n" ";" lines "${table}")
  list(REMOVE_AT lines 0)
  set(exported "")
  foreach(line IN LISTS lines)
    # Rows look like "\t[   3] Name" (newer binutils may put "+base[ 4] hint" before the name).
    if(line MATCHES "^[ \t]*< *[0-9]+>([ \t]+\\+base< *[0-9]+>[ \t]+[0-9a-fA-F]+)?[ \t]+([^ \t]+)[ \t]*$")
      list(APPEND exported "${CMAKE_MATCH_2}")
    else()
      break()  # the table ends at the first line of another shape
    endif()
  endforeach()
endif()

set(missing "")
foreach(name IN LISTS EXPECTED)
  if(NOT name IN_LIST exported)
    list(APPEND missing "${name}")
  endif()
endforeach()
set(extra "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST EXPECTED)
    list(APPEND extra "${name}")
  endif()
endforeach()
list(LENGTH exported exported_count)
list(LENGTH EXPECTED expected_count)
set(duplicates FALSE)
set(unique ${exported})
list(REMOVE_DUPLICATES unique)
list(LENGTH unique unique_count)
if(NOT unique_count EQUAL exported_count)
  set(duplicates TRUE)
endif()

if(missing OR extra OR duplicates)
  string(REPLACE ";" " " missing_text "${missing}")
  string(REPLACE ";" " " extra_text "${extra}")
  message(FATAL_ERROR "check_exports: ${DLL} exports ${exported_count} names, expected ${expected_count}.\n"
                      "  missing: ${missing_text}\n  extra: ${extra_text}\n  duplicated names: ${duplicates}")
endif()
message(STATUS "check_exports: ${DLL} exports exactly the ${expected_count} expected names")
