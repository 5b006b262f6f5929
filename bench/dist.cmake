# Distribution kernels (kestrum, mirelt) and the stable recursion on
# birth–death and tandem models; dist_process.sh gives whole-process figures.
add_executable(bench_dist dist_kernels.cpp)
target_link_libraries(bench_dist PRIVATE mrs_distribution benchmark::benchmark)
