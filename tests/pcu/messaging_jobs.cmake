# --- msg-jobs: download job records, parameter files, install decisions, the stand-in manager ---
snarv_add_test(pcu_msg_jobs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_jobs_test.cpp
               LIBS pcu_core wininet uuid)
# The stand-in Qelm.exe fetches from the message-server peer (tools/msgserver.py, python3).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
snarv_add_test(pcu_msg_jobs_qelm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_jobs_qelm_test.cpp
               LIBS pcu_core snarv_test_support wininet uuid)
target_compile_definitions(pcu_msg_jobs_qelm_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py")
add_dependencies(pcu_msg_jobs_qelm_test Qelm)
# --- end msg-jobs ---
