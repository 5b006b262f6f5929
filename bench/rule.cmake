# Rule engine: state-table building and element generation on a 10^6-state model.
add_executable(rule_engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/rule_engine_bench.cpp)
target_link_libraries(rule_engine_bench PRIVATE mrs_rule benchmark::benchmark)
