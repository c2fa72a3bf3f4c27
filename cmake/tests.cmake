# OZKIT_TESTS: AUTO builds the tests where GoogleTest is, so that a machine
# with only CMake and a compiler still builds the programs; ON insists.
# CMake's own spellings of true and false keep meaning ON and OFF.
string(TOUPPER "${OZKIT_TESTS}" ozkit_tests_mode)
if(ozkit_tests_mode MATCHES "^(ON|YES|TRUE|Y)$" OR
   (ozkit_tests_mode MATCHES "^[0-9]+$" AND NOT ozkit_tests_mode EQUAL 0))
  set(ozkit_tests_mode ON)
elseif(ozkit_tests_mode MATCHES "^(OFF|NO|FALSE|N|IGNORE|NOTFOUND|[0-9]+|)$" OR
       ozkit_tests_mode MATCHES "-NOTFOUND$")
  set(ozkit_tests_mode OFF)
elseif(NOT ozkit_tests_mode STREQUAL "AUTO")
  message(FATAL_ERROR "OZKIT_TESTS is `${OZKIT_TESTS}': it takes AUTO, ON or OFF")
endif()
if(ozkit_tests_mode STREQUAL "OFF")
  return()
endif()

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  if(ozkit_tests_mode STREQUAL "ON")
    message(FATAL_ERROR "OZKIT_TESTS is ON, but GoogleTest was not found: install it "
                        "(Debian: apt-get install libgtest-dev) or build without the tests "
                        "(-DOZKIT_TESTS=OFF)")
  endif()
  message(NOTICE "ozkit: GoogleTest was not found, so the tests are not built "
                 "(Debian: apt-get install libgtest-dev, then configure again; "
                 "-DOZKIT_TESTS=OFF says so and drops this notice)")
  return()
endif()
# The tests read the programs' JSON back with a real parser: without it,
# as without GoogleTest, AUTO leaves them out with a word and ON insists.
if(NOT TARGET ozkit_jansson)
  if(ozkit_tests_mode STREQUAL "ON")
    message(FATAL_ERROR "OZKIT_TESTS is ON, but jansson was not found: install it "
                        "(Debian: apt-get install libjansson-dev) or build without the tests "
                        "(-DOZKIT_TESTS=OFF)")
  endif()
  message(NOTICE "ozkit: jansson was not found, so the tests are not built "
                 "(Debian: apt-get install libjansson-dev, then configure again; "
                 "-DOZKIT_TESTS=OFF says so and drops this notice)")
  return()
endif()
include(GoogleTest)
enable_testing()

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
                      ozkit_jansson GTest::gtest GTest::gtest_main util)
target_compile_definitions(ozkit_tests PRIVATE
  OZFILES_PATH="$<TARGET_FILE:ozfiles>"
  OZTOKENS_PATH="$<TARGET_FILE:oztokens>"
  OZINDEX_PATH="$<TARGET_FILE:ozindex>"
  OZWHERE_PATH="$<TARGET_FILE:ozwhere>"
  OZKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(ozkit_tests ozfiles oztokens ozindex ozwhere)
gtest_discover_tests(ozkit_tests DISCOVERY_TIMEOUT 60)
