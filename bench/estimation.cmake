# Root finder on polynomials of growing degree, and the bounds of one input
# line with 5 to 17 moments.
add_executable(bench_estimation estimation_bounds.cpp)
target_link_libraries(bench_estimation PRIVATE mrs_estimation benchmark::benchmark)
