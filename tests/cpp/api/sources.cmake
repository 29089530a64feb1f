list(APPEND PLUMTAB_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sheet_listing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp)
