list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/quiet_diagnostics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/start_tag_search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_encoding_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_scanner_test.cpp)
