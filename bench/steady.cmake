# The bare product that the steady-state solver's cost is counted in.
add_executable(bench_steady steady_product.cpp)
target_link_libraries(bench_steady PRIVATE mrs_numerics benchmark::benchmark)
