# --- message exchange: merge, prune and the auto-update hand-off ---
# The extraction's cache-file rules on a real product core: fixture answers merged into the
# message caches (downloads from the message-server peer, tools/msgserver.py), refused local
# paths, workflow assets, and update messages handed to the stand-in Qelm.exe beside the test.
if(TARGET pcu_messaging)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  snarv_add_test(pcu_msg_merge_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_merge_test.cpp
    LIBS pcu_core snarv_test_support wininet ws2_32 ole32 oleaut32 shlwapi advapi32 uuid)
  target_include_directories(pcu_msg_merge_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pcu_msg_merge_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py"
    SNARV_MERGE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_merge")
  add_dependencies(pcu_msg_merge_test Qelm)
endif()
# --- end message exchange: merge, prune and the auto-update hand-off ---
