# plotwen: a raw model file and a description of 10^6 transitions written as
# dot arrows, against only reading the raw file's lines.
add_executable(bench_plotwen ${CMAKE_CURRENT_SOURCE_DIR}/plotwen_dot.cpp)
target_link_libraries(bench_plotwen PRIVATE mrs_plotwen benchmark::benchmark)
# plotwen: pictures of a queue with breakdowns at 100-500 states drawn by dot.
add_executable(bench_plotwen_draw ${CMAKE_CURRENT_SOURCE_DIR}/plotwen_draw.cpp)
target_link_libraries(bench_plotwen_draw PRIVATE mrs_plotwen benchmark::benchmark)
