kavrel_bench(bench_redact_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_redact_memory.cpp DEPS kavrel::redact)
kavrel_bench(bench_redact_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_redact_lines.cpp
  DEPS kavrel::redact kavrel::runner)
kavrel_bench(bench_secret_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_secret_forms.cpp DEPS kavrel::redact)
