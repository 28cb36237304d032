# --- message exchange: XML handler ---
# The message readers and the messages-document handler against real MSXML on the fixture
# folder messaging_xmlhandler/, the filter and the tracker's do-not-display flag under HKCU.
if(TARGET pcu_messaging)
  snarv_add_test(pcu_msg_xmlhandler_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_xmlhandler_test.cpp
    LIBS pcu_messaging pcu_base ole32 oleaut32 shlwapi advapi32 uuid)
  target_compile_definitions(pcu_msg_xmlhandler_test PRIVATE
    SNARV_XMLHANDLER_FIXTURES=L"Z:${CMAKE_CURRENT_LIST_DIR}/messaging_xmlhandler")
endif()
# --- end message exchange: XML handler ---
