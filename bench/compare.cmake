# The side-by-side comparison's programs (bench/compare.sh): input generator, floor, timer.
add_executable(morvane_bench_inputs make_inputs.cpp)
target_link_libraries(morvane_bench_inputs PRIVATE morvane_test_support morvane_warnings)

add_executable(morvane_floor floor_listing.cpp)
target_link_libraries(morvane_floor PRIVATE morvane_warnings)

add_executable(morvane_timed run_timed.cpp)
target_link_libraries(morvane_timed PRIVATE morvane_warnings)

add_executable(morvane_floor_guessed_walk floor_guessed_walk.cpp)
target_link_libraries(morvane_floor_guessed_walk PRIVATE morvane_warnings)
