# Steady-state sweeps and the Zenthor step on a generated model of 10^6 states.
if(TARGET mrs_rulesolvers)
  add_executable(bench_solvers solvers_sweeps.cpp)
  target_link_libraries(bench_solvers PRIVATE mrs_rulesolvers benchmark::benchmark)
endif()
