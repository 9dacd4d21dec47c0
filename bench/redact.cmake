kavrel_bench(bench_redact_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_redact_memory.cpp DEPS kavrel::redact)
kavrel_bench(bench_redact_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_redact_lines.cpp
  DEPS kavrel::redact kavrel::runner)
