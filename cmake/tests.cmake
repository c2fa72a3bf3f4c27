find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/core/*/*_test.cc
     ${CMAKE_SOURCE_DIR}/ozfiles/*_test.cc
     ${CMAKE_SOURCE_DIR}/oztokens/*_test.cc
     ${CMAKE_SOURCE_DIR}/ozindex/*_test.cc
     ${CMAKE_SOURCE_DIR}/ozwhere/*_test.cc
     ${CMAKE_SOURCE_DIR}/tests/*_test.cc
     ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
add_executable(ozkit_tests ${TEST_SOURCES})
target_link_libraries(ozkit_tests PRIVATE ozfiles_parts oztokens_parts ozindex_parts ozwhere_parts ozcore
                      GTest::gtest GTest::gtest_main util)
target_compile_definitions(ozkit_tests PRIVATE
  OZFILES_PATH="$<TARGET_FILE:ozfiles>"
  OZTOKENS_PATH="$<TARGET_FILE:oztokens>"
  OZINDEX_PATH="$<TARGET_FILE:ozindex>"
  OZWHERE_PATH="$<TARGET_FILE:ozwhere>"
  OZKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(ozkit_tests ozfiles oztokens ozindex ozwhere)
gtest_discover_tests(ozkit_tests DISCOVERY_TIMEOUT 60)
