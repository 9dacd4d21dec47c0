kavrel_bench(bench_command_bounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_command_bounds.cpp
  ${PROJECT_SOURCE_DIR}/libs/commands/tests/harness.cpp
  DEPS kavrel::commands kavrel::testkit kavrel_shell)
if(TARGET bench_command_bounds)
  target_include_directories(bench_command_bounds PRIVATE ${PROJECT_SOURCE_DIR}/libs/commands/tests)
endif()
