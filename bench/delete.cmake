kavrel_bench(bench_delete SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_delete.cpp DEPS kavrel::commands kavrel::testkit)
kavrel_bench_uses_store1m(bench_delete)
