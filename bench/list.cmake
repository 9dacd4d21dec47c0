kavrel_bench(bench_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_list.cpp
  ${PROJECT_SOURCE_DIR}/libs/commands/tests/harness.cpp
  DEPS kavrel::commands kavrel::testkit)
if(TARGET bench_list)
  target_include_directories(bench_list PRIVATE ${PROJECT_SOURCE_DIR}/libs/commands/tests)
endif()
