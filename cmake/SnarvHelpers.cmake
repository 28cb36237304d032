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

# Links the given system libraries of a binary as delay-loaded: each DLL is loaded when one of
# its functions is first called, not when the binary starts. Wine maps and starts every
# load-time import before the program's first line; a profile-file capture calls few of them.
# The delay import libraries are made once per build tree from the toolchain's own import
# libraries (their function exports) and are found before those.
function(snarv_delay_load target)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  foreach(name IN LISTS ARGN)
    set(out ${dir}/lib${name}.a)
    if(NOT EXISTS ${out})
      file(MAKE_DIRECTORY ${dir})
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
                      OUTPUT_VARIABLE import OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${import}
                      OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(failed OR dll STREQUAL "")
        message(FATAL_ERROR "no import library for ${name} (${import})")
      endif()
      execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${import}
                      OUTPUT_VARIABLE symbols ERROR_QUIET)
      # Functions only: an import library defines a thunk (T) for each; data has none.
      string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
      set(def "LIBRARY ${dll}\nEXPORTS\n")
      set(seen "")
      foreach(line IN LISTS thunks)
        string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" function "${line}")
        if(NOT function IN_LIST seen)
          list(APPEND seen ${function})
          string(APPEND def "${function}\n")
        endif()
      endforeach()
      file(WRITE ${dir}/${name}.def "${def}")
      execute_process(COMMAND ${CMAKE_DLLTOOL} -d ${dir}/${name}.def -y ${out} -D ${dll}
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "the delay import library for ${name} could not be made")
      endif()
    endif()
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()
