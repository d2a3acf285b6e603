# The link: answering a status line, one publisher run, and the pump under
# fifty peers.
qrvl_bench(link_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp DEPS qrvl_app)
target_include_directories(link_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
