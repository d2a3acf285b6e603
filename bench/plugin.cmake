# The LV2 plugin's run callback (gain ramp, meters, analysis) beside a bare
# copy loop, on 1024-frame stereo blocks at 48 kHz.
if(TARGET qrvl_plugin)
  qrvl_bench(bench_plugin SOURCES plugin_bench.cpp DEPS qrvl_plugin)
endif()
