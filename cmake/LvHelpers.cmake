# Adds every direct sub-folder of the current source folder that has a
# CMakeLists.txt, in name order, so each subsystem owns its folder alone.
function(lv_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# lv_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [QT] [READ_FAULTS])
# One GoogleTest program registered with CTest. QT runs it on the offscreen
# platform so widget tests need no display. READ_FAULTS gives it the shim that
# fails reads of chosen files in its child processes (cmake/support/ReadFaults.h).
function(lv_add_test)
  cmake_parse_arguments(T "QT;READ_FAULTS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT LV_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_QT)
    # Set from inside the program: CTest's ENVIRONMENT takes one entry here.
    target_sources(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/support/QtOffscreen.cpp")
  endif()
  if(T_READ_FAULTS)
    if(NOT TARGET lv_read_fault_shim)
      add_library(lv_read_fault_shim MODULE "${PROJECT_SOURCE_DIR}/cmake/support/ReadFaultShim.c")
      target_compile_options(lv_read_fault_shim PRIVATE -fno-sanitize=all)
      target_link_options(lv_read_fault_shim PRIVATE -fno-sanitize=all)
      target_link_libraries(lv_read_fault_shim PRIVATE ${CMAKE_DL_LIBS})
    endif()
    add_dependencies(${T_NAME} lv_read_fault_shim)
    target_compile_definitions(${T_NAME} PRIVATE LV_READ_FAULT_SHIM="$<TARGET_FILE:lv_read_fault_shim>")
  endif()
  if(LV_SANITIZE OR LV_TSAN)
    target_sources(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/support/SanitizerOptions.cpp")
    target_compile_definitions(${T_NAME} PRIVATE LV_SANITIZER_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/cmake/support")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "LV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# lv_add_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
# Built with everything else, never run by CTest.
function(lv_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT LV_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${B_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()

# A build without tests (./lorvane run) adds no tests folder: their files name
# the test programs, which such a build does not make.
if(NOT LV_BUILD_TESTS)
  macro(add_subdirectory source)
    get_filename_component(_lv_leaf "${source}" NAME)
    if(NOT _lv_leaf STREQUAL "tests")
      _add_subdirectory(${ARGV})
    endif()
  endmacro()
endif()

# lv_add_fuzz_run(NAME <name> SOURCES <files...> [LIBS <targets...>] [SEEDS <folder>] [SECONDS <n>])
# A fuzz target's entry point with our small driver (cmake/support/FuzzDriver.cpp),
# run by CTest for a few seconds on its seeds and their mutations, so that CI
# runs every parser's target without clang. -DLV_FUZZ=ON with clang builds the
# libFuzzer programs besides.
function(lv_add_fuzz_run)
  cmake_parse_arguments(F "" "NAME;SEEDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT LV_BUILD_TESTS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/support/FuzzDriver.cpp")
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(LV_SANITIZE OR LV_TSAN)
    target_sources(${F_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/support/SanitizerOptions.cpp")
    target_compile_definitions(${F_NAME} PRIVATE LV_SANITIZER_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/cmake/support")
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 3)
  endif()
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_SECONDS} ${F_SEEDS})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 120)
endfunction()
