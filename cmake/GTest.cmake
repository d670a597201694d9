# GoogleTest for the tests: the system's package on a native build. A cross
# build has no GoogleTest for its target, so it builds one from Debian's
# source package (googletest), with the target's compiler.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
endif()

set(ISERIAL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest's source tree, built for the target of a cross build")
if(NOT EXISTS "${ISERIAL_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest source in ${ISERIAL_GTEST_SOURCE_DIR}: "
                        "install Debian's googletest package")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ISERIAL_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# Our warning flags are for our code; GoogleTest is built as its authors do.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")
# GoogleTest 1.11 and later name their targets GTest::gtest and
# GTest::gtest_main themselves, as find_package does.
if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()
# Every test program of the cross build says at once that it started.
target_sources(gtest_main INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/unbuffered_output.cpp")

# Listing a test program's cases means running it, under the emulator: do
# it when ctest runs, where the emulator's environment is set up, not while
# building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
