kavrel_bench(bench_import_bounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_import_bounds.cpp DEPS kavrel::import)
