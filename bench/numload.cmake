# Loading a 10^6-state model: raw reader, loader hooks and the full
# description load, against just parsing the raw file's numbers.
add_executable(bench_numload numload_load.cpp)
target_link_libraries(bench_numload PRIVATE mrs_loading benchmark::benchmark)
