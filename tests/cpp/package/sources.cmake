list(APPEND PLUMTAB_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/opc_package_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_ahead_test.cpp ${CMAKE_CURRENT_LIST_DIR}/inflater_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/archive_spool_test.cpp)
