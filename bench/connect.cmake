kavrel_bench(bench_connect SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_connect.cpp
  DEPS kavrel::commands kavrel::app_core kavrel::runner kavrel::singbox kavrel::rt kavrel::testkit)
