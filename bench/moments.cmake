# Uniformization steps of the moment kernels against plain compressed-row
# products, and their peak memory.
add_executable(moments_bench moments_kernels.cpp)
target_link_libraries(moments_bench PRIVATE mrs_moments benchmark::benchmark)
