# --- content client: session and request layer ---
# The content client over real product cores and the content-service peer (tools/damserver.py,
# started by the test with the machine's python3 on 127.0.0.1).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
snarv_add_test(pcu_content_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_session_test.cpp
  LIBS pcu_core snarv_test_support wininet ws2_32 advapi32 ole32 oleaut32)
target_include_directories(pcu_content_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pcu_content_session_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_DAM_PEER="${PROJECT_SOURCE_DIR}/tools/damserver.py")
# The core writes the machine identifier under the fixed Software\Tobek\PCU key.
set_tests_properties(pcu_content_session_test PROPERTIES RESOURCE_LOCK pcu_key)
# --- end content client: session and request layer ---

# --- content client: the program end to end ---
# Snarv.exe runs a host script through the framework stand-in against the peer.
snarv_add_test(pcu_content_session_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_session_program_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/program_runner.cpp
  LIBS snarv_test_support shlwapi shell32 advapi32 user32 DISPLAY)
target_include_directories(pcu_content_session_program_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app
                           ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pcu_content_session_program_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_DAM_PEER="${PROJECT_SOURCE_DIR}/tools/damserver.py")
add_dependencies(pcu_content_session_program_test Snarv)
set_tests_properties(pcu_content_session_program_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# --- end content client: the program end to end ---
