kavrel_bench(bench_rotation SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_rotation.cpp
  DEPS kavrel::app_core kavrel::store kavrel::platform kavrel::testkit)
kavrel_bench_uses_store1m(bench_rotation)
