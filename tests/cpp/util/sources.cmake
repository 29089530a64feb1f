list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text_pieces_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp)
