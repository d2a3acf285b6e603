# File players: decoding beside the ffmpeg program, memory of a loaded file,
# and the render procedure's cost per cycle.
qrvl_bench(bench_files SOURCES files_bench.cpp DEPS qrvl_audio qrvl_platform_linux)
