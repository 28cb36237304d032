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

# A DLL named exactly as given (no "lib" prefix).
function(snarv_add_dll target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
endfunction()
