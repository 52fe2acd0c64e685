# The trials kill a separate writer process; it is built beside the test and
# found through TARNWICK_BINARY_DIR.
set(TEST_EXTRA_LINKS tarnwick_config_writer PkgConfig::YAMLCPP)
# A thousand kills, each of a freshly started writer, in eight shards: under the
# sanitizers a shard takes a minute or two, well over the usual test. They are
# the longest tests, so CTest starts them first and the short suites fill the
# other slots beside them, rather than starting them last and waiting on them.
set(TEST_PROPERTIES TIMEOUT 900 COST 10000)
if(NOT TARGET fault_config_writer)
  add_executable(fault_config_writer ${CMAKE_CURRENT_LIST_DIR}/config_write_loop.cpp)
  target_compile_options(fault_config_writer PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(fault_config_writer PRIVATE tarnwick_config_writer)
  set_target_properties(fault_config_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                       ${PROJECT_BINARY_DIR}/tests/faults)
  # faults_tests is created after this file is read.
  cmake_language(DEFER CALL add_dependencies faults_tests fault_config_writer)
endif()
