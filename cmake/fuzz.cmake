# Fuzz targets, clang's libFuzzer only: each fuzz/<name>.cc becomes
# fuzz_<name>, linked with the core built under the same instrumentation.
# A build of its own (-DOZKIT_FUZZ=ON -DOZKIT_TESTS=OFF, clang++); fuzz/run
# drives it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OZKIT_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
endif()

set(OZKIT_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                     -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# Everything the targets reach is instrumented, the program parts included.
foreach(lib ozcore ozfiles_parts ozindex_parts ozwhere_parts)
  target_compile_options(${lib} PRIVATE ${OZKIT_FUZZ_FLAGS})
endforeach()
# The programs of this build link the sanitizers' runtimes that the
# instrumented core calls.
foreach(program ozfiles oztokens ozindex ozwhere)
  target_link_options(${program} PRIVATE -fsanitize=address,undefined)
endforeach()

# The library's fatal paths end the process; a target gets them back as a
# return (fuzz/host.cc), so that damage is one more input, not a stop;
# the streams that a run opens are known, so that one cut short closes them.
set(OZKIT_FUZZ_WRAPS
    LINKER:--wrap=_Z11fatal_erroriPKcz
    LINKER:--wrap=_Z12report_erroriiPKcz
    LINKER:--wrap=fopen LINKER:--wrap=fdopen LINKER:--wrap=fmemopen
    LINKER:--wrap=fclose)

file(GLOB OZKIT_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cc)
list(FILTER OZKIT_FUZZ_TARGETS EXCLUDE REGEX "/host\\.cc$")
add_custom_target(fuzz_targets)
# The map target includes the build's default map.
add_dependencies(fuzz_targets oz_lang_map)
foreach(source ${OZKIT_FUZZ_TARGETS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(fuzz_${name} ${source} ${CMAKE_SOURCE_DIR}/fuzz/host.cc)
  target_compile_options(fuzz_${name} PRIVATE ${OZKIT_FUZZ_FLAGS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined
                      ${OZKIT_FUZZ_WRAPS})
  target_link_libraries(fuzz_${name} PRIVATE ozfiles_parts ozindex_parts ozwhere_parts ozcore)
  add_dependencies(fuzz_targets fuzz_${name})
endforeach()
