# Distribution kernels (kestrum, mirelt) on generated sparse models.
if(TARGET mrs_distribution)
  add_executable(bench_dist dist_kernels.cpp)
  target_link_libraries(bench_dist PRIVATE mrs_distribution benchmark::benchmark)
endif()
