# --- message exchange: the message data object ---
# The message data object on a real privileged core: what lets a retrieval start, its thread
# against the message-server peer, cache selection and the forwarding slots.
if(TARGET pcu_messaging)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  snarv_add_test(pcu_msg_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_data_test.cpp
                 LIBS pcu_core snarv_test_support wininet)
  target_compile_definitions(pcu_msg_data_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py"
    SNARV_DATA_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_data")
  # A real privileged core reads the library's fixed key.
  set_tests_properties(pcu_msg_data_test PROPERTIES RESOURCE_LOCK pcu_key)

  # Snarv.exe end to end against the peer, the stand-in Qelm.exe beside it.
  snarv_add_test(pcu_msg_data_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_data_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/program_runner.cpp
    LIBS pcu_base snarv_test_support shlwapi shell32 advapi32 user32 DISPLAY)
  target_include_directories(pcu_msg_data_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
  target_compile_definitions(pcu_msg_data_e2e_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py"
    SNARV_DATA_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_data")
  add_dependencies(pcu_msg_data_e2e_test Snarv Qelm)
  set_tests_properties(pcu_msg_data_e2e_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
endif()
# --- end message exchange: the message data object ---
