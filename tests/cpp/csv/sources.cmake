list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cell_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chunked_conversion_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/csv_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/date_render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format_render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/merged_regions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/number_render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/row_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheet_converter_test.cpp)
