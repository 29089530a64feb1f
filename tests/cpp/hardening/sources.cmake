list(APPEND PLUMTAB_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/amplification_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_findings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/corpus_odd_test.cpp)
