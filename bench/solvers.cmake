# Steady-state sweeps and the Zenthor step on a generated model of 10^6 states,
# and the load of a 10^6-state description into the column-stored generator.
add_executable(bench_solvers solvers_sweeps.cpp)
target_link_libraries(bench_solvers PRIVATE mrs_rulesolvers mrs_numerics benchmark::benchmark)
add_executable(bench_solvers_load solvers_load.cpp)
target_link_libraries(bench_solvers_load PRIVATE mrs_rulesolvers mrs_rule benchmark::benchmark)
