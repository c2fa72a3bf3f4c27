# The two programs: everything but main.cc of each goes into a small library
# that the tests link too.
foreach(program ozfiles oztokens ozindex ozwhere)
  file(GLOB parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${program}/*.cc)
  list(FILTER parts EXCLUDE REGEX "(_test|/main)\\.cc$")
  if(parts)
    add_library(${program}_parts STATIC ${parts})
  else()
    add_library(${program}_parts INTERFACE)
  endif()
  target_link_libraries(${program}_parts INTERFACE ozcore)
  if(parts)
    target_link_libraries(${program}_parts PUBLIC ozcore)
  endif()
  add_executable(${program} ${CMAKE_SOURCE_DIR}/${program}/main.cc)
  target_link_libraries(${program} PRIVATE ${program}_parts ozcore)
  # The programs use nothing of the C++ runtime at run time but a few
  # templates; linking it in spares every start the loading and binding of
  # the shared library, which is most of what a quick lookup costs.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc
                        LINKER:--as-needed)
  endif()
endforeach()
