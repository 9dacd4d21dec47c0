if(TARGET kavrel)
  pkg_check_modules(CURL_BENCH REQUIRED IMPORTED_TARGET libcurl)
  kavrel_bench(bench_gui SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp
    DEPS kavrel::testkit PkgConfig::CURL_BENCH nlohmann_json::nlohmann_json)
  if(TARGET bench_gui)
    target_compile_definitions(bench_gui PRIVATE KAVREL_BINARY="$<TARGET_FILE:kavrel>"
      KAVREL_RUN_E2E="${CMAKE_SOURCE_DIR}/tests/gui/run-e2e")
    add_dependencies(bench_gui kavrel)
  endif()
endif()
