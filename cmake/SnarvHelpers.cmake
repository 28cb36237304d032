# Build helpers shared by every deliverable and test program.

set(SNARV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Embeds the common application manifest (common controls v6, per-monitor-v2 DPI
# awareness, Windows 10) into an executable.
function(snarv_add_manifest target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  file(WRITE ${rc} "1 24 \"${SNARV_CMAKE_DIR}/snarv.manifest\"\n")
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A windowed or console executable of the project, with its manifest.
function(snarv_add_executable target)
  add_executable(${target} ${ARGN})
  snarv_add_manifest(${target})
endfunction()

# Moves a binary's debugging information into <file>.debug beside it; the binary keeps a
# link to it, which gdb follows. Wine reads a binary's whole image when it loads it: the
# program with its debugging information took ~35 ms longer to start.
function(snarv_split_debug_info target)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# A DLL named exactly as given (no "lib" prefix), its debugging information beside it.
function(snarv_add_dll target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  snarv_split_debug_info(${target})
endfunction()
