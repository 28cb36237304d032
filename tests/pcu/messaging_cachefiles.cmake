# --- message exchange: cache files ---
# Content files and downloads of a message cache folder against the message-server peer
# (tools/msgserver.py, started by the test with the machine's python3 on 127.0.0.1).
if(TARGET pcu_messaging)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  snarv_add_test(pcu_msg_cachefiles_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_cachefiles_test.cpp
    LIBS pcu_messaging pcu_base snarvafx snarv_test_support wininet ws2_32 ole32 oleaut32 shlwapi advapi32 uuid)
  target_compile_definitions(pcu_msg_cachefiles_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py")
endif()
# --- end message exchange: cache files ---
