kavrel_bench(bench_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_update.cpp
  DEPS kavrel::update_sign kavrel::service_update kavrel::testkit)
