kavrel_bench(bench_update_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_update_download.cpp
  DEPS kavrel::app_core kavrel::update_sign kavrel::rt kavrel::testkit)
