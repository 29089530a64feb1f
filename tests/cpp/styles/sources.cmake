list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/number_format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/styles_registry_test.cpp)
