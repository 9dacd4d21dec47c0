kavrel_bench(bench_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_runner.cpp
  DEPS kavrel::runner kavrel::rt kavrel::testkit)
