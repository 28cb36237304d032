# --- message exchange: device names ---
# Device names from outside (job ids, download names, local paths) never become files: the
# name test, the library's validators and the download-manager stand-in run on a job file.
if(TARGET pcu_messaging)
  snarv_add_test(pcu_msg_devicenames_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_devicenames_test.cpp
    LIBS pcu_messaging pcu_base snarv_test_support ole32 oleaut32 shlwapi advapi32 uuid)
  add_dependencies(pcu_msg_devicenames_test Qelm)
endif()
# --- end message exchange: device names ---
