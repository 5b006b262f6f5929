# The bare product that the steady-state solver's cost is counted in, and
# the solve itself on the same chain.
add_executable(bench_steady steady_product.cpp steady_solve.cpp)
target_link_libraries(bench_steady PRIVATE mrs_numerics mrs_steadystate benchmark::benchmark)
