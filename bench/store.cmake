kavrel_bench(bench_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp
  DEPS kavrel::store kavrel::platform kavrel::testkit)
kavrel_bench_uses_store1m(bench_store)
