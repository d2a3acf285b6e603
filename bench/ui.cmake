# A full frame of the view with every panel busy, at scale 1 and 2.
if(TARGET qrvl_ui_states)
  qrvl_bench(bench_ui SOURCES ui_bench.cpp DEPS qrvl_ui_states)
endif()
