# The update installer of the service: the library in src/update behind the UpdateHandler seam.
if(NOT TARGET kavrel_service_update)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/update ${CMAKE_BINARY_DIR}/service-update)
endif()
list(APPEND kavrel_service_update_sources src/update_module.cpp)
list(APPEND kavrel_service_extra_deps kavrel::service_update)
