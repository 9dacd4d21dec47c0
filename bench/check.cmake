kavrel_bench(bench_check
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_check.cpp ${CMAKE_SOURCE_DIR}/libs/commands/tests/harness.cpp
  DEPS kavrel::commands kavrel::check kavrel::testkit)
if(TARGET bench_check)
  target_include_directories(bench_check PRIVATE ${CMAKE_SOURCE_DIR}/libs/commands/tests)
endif()
