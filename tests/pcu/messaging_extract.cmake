# --- message exchange: answer extraction and schema check ---
# The extraction of message-server answers (versions, statuses, redirects fetched from the
# message-server peer, hostile answers) and the diagnostic schema check with its message box.
if(TARGET pcu_messaging)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  snarv_add_test(pcu_msg_extract_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_extract_test.cpp
    LIBS pcu_core snarv_test_support wininet ws2_32 advapi32 ole32 oleaut32 shlwapi uuid)
  target_compile_definitions(pcu_msg_extract_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py"
    SNARV_EXTRACT_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_extract")
endif()
# --- end message exchange: answer extraction and schema check ---
