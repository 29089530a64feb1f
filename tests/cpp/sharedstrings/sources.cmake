list(APPEND PLUMTAB_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rich_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shared_strings_store_test.cpp)
