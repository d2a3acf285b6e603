# The capture engine: the CPU cost of one tap's procedure, and (on the test
# desktop: scripts/testdesk bench_capture_desk) the extra latency of the tap
# against the direct path and the time from on to sound and off to silence.
qrvl_bench(bench_capture SOURCES capture_bench.cpp DEPS qrvl_audio)
add_executable(bench_capture_desk capture_desk_bench.cpp)
target_link_libraries(bench_capture_desk PRIVATE qrvl_audio qrvl_platform_linux)
target_include_directories(bench_capture_desk PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
qrvl_warnings(bench_capture_desk)
