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

# CLI11: its package names /usr/include, so its headers are linked into a directory alone.
find_path(TARNVALE_CLI11_DIR CLI/CLI.hpp PATHS ${TARNVALE_HOST_INCLUDE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(CREATE_LINK ${TARNVALE_CLI11_DIR}/CLI ${_packages}/include/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_packages}/include)
file(WRITE ${_packages}/CLI11Config.cmake "# CLI11::CLI11 comes from cmake/CrossDependencies.cmake.\n")
set(CLI11_DIR ${_packages} CACHE PATH "CLI11's CMake package" FORCE)

# nlohmann-json: header-only, its package names /usr/include too.
find_path(TARNVALE_NLOHMANN_DIR nlohmann/json.hpp PATHS ${TARNVALE_HOST_INCLUDE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(CREATE_LINK ${TARNVALE_NLOHMANN_DIR}/nlohmann ${_packages}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_packages}/include)
file(WRITE ${_packages}/nlohmann_jsonConfig.cmake "# nlohmann_json::nlohmann_json comes from cmake/CrossDependencies.cmake.\n")
file(WRITE ${_packages}/nlohmann_jsonConfigVersion.cmake "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR ${_packages} CACHE PATH "nlohmann-json's CMake package" FORCE)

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
