# Reference parsers, measured beside our reader only here.
find_package(nlohmann_json 3 REQUIRED)
find_package(simdjson REQUIRED)
target_link_libraries(bench_${name} PRIVATE nlohmann_json::nlohmann_json simdjson::simdjson)
