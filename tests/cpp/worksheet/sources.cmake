list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cell_ref_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/merged_range_scanner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/worksheet_parser_test.cpp)
