# --- message round trip ---
# One round trip of the message utility on real WinINet, MSXML and registry against the
# message-server peer (tools/msgserver.py), with a second process for the retrieval mutex.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
snarv_add_executable(pcu_msg_roundtrip_mutex_helper ${CMAKE_CURRENT_LIST_DIR}/messaging_roundtrip_mutex_helper.cpp)
target_link_libraries(pcu_msg_roundtrip_mutex_helper PRIVATE pcu_core)
target_link_options(pcu_msg_roundtrip_mutex_helper PRIVATE -municode)
snarv_add_test(pcu_msg_roundtrip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_roundtrip_test.cpp
               LIBS pcu_core snarv_test_support shell32 wininet)
target_compile_definitions(pcu_msg_roundtrip_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py")
add_dependencies(pcu_msg_roundtrip_test pcu_msg_roundtrip_mutex_helper)
# A real privileged core reads the library's fixed key; the round trips switch auto-dialling
# off while they run; the retrieval mutex is one for the whole session.
set_tests_properties(pcu_msg_roundtrip_test PROPERTIES RESOURCE_LOCK "pcu_key;internet_settings;msg_retrieval_mutex")
# The peer is reached directly whatever proxy the machine names; texts in the C locale.
set_tests_properties(pcu_msg_roundtrip_test PROPERTIES ENVIRONMENT_MODIFICATION
  "http_proxy=unset:;https_proxy=unset:;HTTP_PROXY=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;LC_ALL=set:C")
# --- end message round trip ---
