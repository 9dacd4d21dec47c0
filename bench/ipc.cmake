kavrel_bench(bench_ipc SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc.cpp DEPS kavrel::ipc)
