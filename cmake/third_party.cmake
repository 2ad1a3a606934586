# nlohmann/json is header-only. The Windows cross build may not search the host's /usr/include,
# so it gets a private copy of just that header folder.
if(CMAKE_CROSSCOMPILING)
  file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.2 REQUIRED)
endif()
