# Cross-compiling (cmake/toolchains/): the libraries come from the build machine's Debian packages,
# which hold headers and sources for any target but compiled libraries for the build machine only.
# Header-only libraries are used through include directories of their own, never /usr/include
# itself, where the build machine's C library is; the others are compiled here for the target.
# Each find_package in the project then finds what this file defined.

set(TARNVALE_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the build machine's library headers are")
set(_packages ${CMAKE_BINARY_DIR}/cross-packages)
file(MAKE_DIRECTORY ${_packages}/include)

# Eigen: its package names its own directory, /usr/include/eigen3.
find_file(TARNVALE_EIGEN3_CONFIG Eigen3Config.cmake PATHS /usr/share/eigen3/cmake /usr/lib/cmake/eigen3
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
get_filename_component(_dir ${TARNVALE_EIGEN3_CONFIG} DIRECTORY)
set(Eigen3_DIR ${_dir} CACHE PATH "Eigen's CMake package" FORCE)

# Header-only packages that name /usr/include itself (CLI11, nlohmann-json): their directory of
# headers is linked into one of its own, behind the package's target and an empty CMake package.
function(tarnvale_cross_headers package target directory header)
  string(TOUPPER TARNVALE_${package}_DIR found)
  find_path(${found} ${directory}/${header} PATHS ${TARNVALE_HOST_INCLUDE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(CREATE_LINK ${${found}}/${directory} ${_packages}/include/${directory} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_packages}/include)
  file(WRITE ${_packages}/${package}Config.cmake "# ${target} comes from cmake/CrossDependencies.cmake.\n")
  file(WRITE ${_packages}/${package}ConfigVersion.cmake "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(${package}_DIR ${_packages} CACHE PATH "${package}'s CMake package" FORCE)
endfunction()
tarnvale_cross_headers(CLI11 CLI11::CLI11 CLI CLI.hpp)
tarnvale_cross_headers(nlohmann_json nlohmann_json::nlohmann_json nlohmann json.hpp)

# stb: the implementations compiled from Debian's headers, one object each, stand in for pkg-config's.
find_path(TARNVALE_STB_DIR stb_image.h PATHS ${TARNVALE_HOST_INCLUDE_DIR}/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(tarnvale_cross_stb STATIC ${CMAKE_CURRENT_LIST_DIR}/stb/stb_image.c ${CMAKE_CURRENT_LIST_DIR}/stb/stb_image_write.c)
target_include_directories(tarnvale_cross_stb SYSTEM PUBLIC ${TARNVALE_STB_DIR})
target_compile_options(tarnvale_cross_stb PRIVATE -w)
add_library(PkgConfig::STB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::STB PROPERTIES INTERFACE_LINK_LIBRARIES tarnvale_cross_stb)

# GoogleTest: built from its sources (Debian's googletest package).
if(TARNVALE_BUILD_TESTS)
  set(TARNVALE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TARNVALE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(WRITE ${_packages}/GTestConfig.cmake "# GTest::gtest and GTest::gtest_main come from cmake/CrossDependencies.cmake.\n")
  set(GTest_DIR ${_packages} CACHE PATH "GoogleTest's CMake package" FORCE)
endif()
