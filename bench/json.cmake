kavrel_bench(bench_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_json.cpp DEPS kavrel::json fmt::fmt)
