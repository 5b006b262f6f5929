# Distribution kernels (kestrum, mirelt) and the recursion without
# cancellation, on generated sparse models.
if(TARGET mrs_distribution)
  add_executable(bench_dist dist_kernels.cpp)
  target_link_libraries(bench_dist PRIVATE mrs_distribution benchmark::benchmark)
  add_executable(bench_dist_stable dist_stable.cpp)
  target_link_libraries(bench_dist_stable PRIVATE mrs_distribution benchmark::benchmark)
endif()
