# The analyzer beside libebur128 measuring the same quantities.
if(NOT TARGET PkgConfig::EBUR128)
  pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()
qrvl_bench(bench_analyzer SOURCES analyzer_bench.cpp DEPS qrvl_measure PkgConfig::EBUR128)
