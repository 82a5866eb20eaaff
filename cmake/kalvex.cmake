# Helpers shared by every folder's CMakeLists.

# kx_platform_library(name SOURCES ... [DEPENDS ...]): a platform stand-in library.
function(kx_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_PLATFORM_LIBRARIES ${name})
endfunction()

# kx_link_all(target): links the system whole, so that its static registrations (the class table)
# are never dropped, and every platform library, each loaded even when no symbol of it is named.
function(kx_link_all target)
  get_property(platform_libs GLOBAL PROPERTY KX_PLATFORM_LIBRARIES)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kalvex_impl>"
    -Wl,--no-as-needed ${platform_libs} -Wl,--as-needed)
endfunction()

# kx_test(name SOURCES ... [LIBS ...]): a GoogleTest executable over the whole system.
function(kx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  kx_link_all(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  # Tests are listed when ctest runs, not at link time: a test binary run straight after linking can
  # still be busy under a highly parallel build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES
    ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kx_platform_test(name SOURCES ... LIBS ...): a GoogleTest executable over platform libraries only,
# for the stand-ins' own tests (they do not need the system).
function(kx_platform_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests are listed when ctest runs, not at link time: a test binary run straight after linking can
  # still be busy under a highly parallel build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES
    ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kx_benchmark(name SOURCES ...): a Google Benchmark executable over the whole system, linked as
# the module and the tests link it. Benchmarks are run by hand, never by CTest.
function(kx_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  kx_link_all(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
endfunction()
