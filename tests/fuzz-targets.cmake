# One libFuzzer executable fuzz_<name> per tests/<subsystem>/fuzz_<name>.cpp,
# all written to <build>/fuzz/.  The target fuzz_targets builds them all.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/fuzz_*.cpp)
add_custom_target(fuzz_targets)
foreach(fuzz_source IN LISTS FUZZ_SOURCES)
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_include_directories(${fuzz_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/testkit)
  target_link_libraries(${fuzz_name} PRIVATE zandrel_core zandrel_host)
  target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${fuzz_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${fuzz_name})
endforeach()
