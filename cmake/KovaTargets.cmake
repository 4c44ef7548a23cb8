# Shared settings for every target of the project.
set(KOVA_ROOT ${CMAKE_SOURCE_DIR})
set(KOVA_TESTDATA ${CMAKE_SOURCE_DIR}/testdata)

add_library(kova_options INTERFACE)
target_include_directories(kova_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(kova_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
# GCC 12 reports -Wrestrict inside libstdc++ string concatenation at -O2 (a known
# false positive of that release); it says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kova_options INTERFACE -Wno-restrict)
endif()
# Debug information is written compressed: a test run keeps three builds of
# the project on the machine's disk at once, and most of their size is debug
# information.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -gz)
set(CMAKE_REQUIRED_LINK_OPTIONS -gz)
check_cxx_source_compiles("int main() { return 0; }" KOVA_HAS_GZ)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(KOVA_HAS_GZ)
  target_compile_options(kova_options INTERFACE -gz)
  target_link_options(kova_options INTERFACE -gz)
endif()
if(KOVA_WERROR)
  target_compile_options(kova_options INTERFACE -Werror)
endif()
if(KOVA_SANITIZE)
  target_compile_options(kova_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kova_options INTERFACE -fsanitize=address,undefined)
endif()
if(KOVA_FUZZ)
  target_compile_options(kova_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -g)
  target_link_options(kova_options INTERFACE -fsanitize=address,undefined)
endif()

# kova_layer(NAME DIR DEPS...): a static library from every .cpp directly in DIR.
function(kova_layer name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE kova_options ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC kova_options ${ARGN})
  endif()
endfunction()

# kova_layer_tests(NAME DIR LIBS...): one GoogleTest program from DIR/tests/*.cpp.
function(kova_layer_tests name dir)
  if(KOVA_FUZZ)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KOVA_TESTDATA="${KOVA_TESTDATA}"
    KOVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
