# The real program's CPU use with its window shown, beside GTK 4 peer windows
# in the same run, and its link's answers while two long files load (run it
# inside the test desktop, in a network namespace of its own:
# scripts/testdesk scripts/netns-run build/bench/bench_program [seconds]).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_GTK4 REQUIRED IMPORTED_TARGET gtk4)
add_executable(bench_gtk_peer ${CMAKE_CURRENT_LIST_DIR}/gtk_peer.cpp)
# Its partial-redraw modes use the program's own content widget.
target_link_libraries(bench_gtk_peer PRIVATE qrvl_platform_linux PkgConfig::BENCH_GTK4)
target_include_directories(bench_gtk_peer PRIVATE ${PROJECT_SOURCE_DIR})
qrvl_warnings(bench_gtk_peer)
if(TARGET GTest::gtest)
  add_executable(bench_program ${CMAKE_CURRENT_LIST_DIR}/program_bench.cpp)
  # The screen area the windows put out, from the X server's damage reports.
  pkg_check_modules(BENCH_XDAMAGE REQUIRED IMPORTED_TARGET x11 xdamage)
  target_link_libraries(bench_program PRIVATE GTest::gtest PkgConfig::BENCH_XDAMAGE)
  target_include_directories(bench_program PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_program PRIVATE QRVL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QRVL_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  qrvl_warnings(bench_program)
  add_dependencies(bench_program tessaway-quorvel quorvel-plugin-view bench_gtk_peer lv2_bundle)
endif()
