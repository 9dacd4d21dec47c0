kavrel_bench(bench_singbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_singbox.cpp DEPS kavrel::singbox)
