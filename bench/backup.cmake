kavrel_bench(bench_backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_backup.cpp
  DEPS kavrel::app_core kavrel::testkit)
kavrel_bench(bench_backup_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_backup_memory.cpp
  DEPS kavrel::app_core kavrel::testkit)
kavrel_bench_uses_store1m(bench_backup)
