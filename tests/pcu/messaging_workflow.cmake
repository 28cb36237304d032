# --- message workflows and sequencer ---
# The message-center sequencer over messages documents, workflow steps and the workflow
# provider over fixture workflow folders, against real files and MSXML.
if(TARGET pcu_messaging)
  snarv_add_test(pcu_msg_workflow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_workflow_test.cpp
                 LIBS pcu_messaging pcu_base ole32 oleaut32 shlwapi advapi32 uuid)
endif()
# --- end message workflows and sequencer ---
