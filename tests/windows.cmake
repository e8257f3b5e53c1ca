# The Windows cross build's tests: the unit and core suites that need neither X11 nor
# network namespaces, the Windows backends on Wine's desktop, and the update's file swap.
# ctest runs every program through tests/wine/wine-exec, inside a Wine session that
# scripts/test opens (tests/wine/wine-session).
#
# Debian ships GoogleTest as source (package googletest); it is built here for Windows.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine-exec)

add_library(mirabeam_test_support STATIC support/temp_dir.cpp support/fake_shell.cpp)
target_include_directories(mirabeam_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(mirabeam_test_support PUBLIC mirabeam_core mirabeam_platform_fakes gtest)

# One program for the suites of every room of the core (tests/CMakeLists.txt lists them).
add_executable(core_tests ${base_test_sources} ${app_test_sources} ${frames_test_sources} ${control_test_sources}
               ${sessions_test_sources} ${core_test_sources})
target_link_libraries(core_tests PRIVATE mirabeam_test_support gtest_main)
gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 60)

# Updates: versions, the manifest, a package signed by Debian's minisign, and the swap of a
# running program's file.
add_executable(update_tests ${update_test_sources} platform/update_install_windows_test.cpp)
target_link_libraries(update_tests PRIVATE mirabeam_test_support mirabeam_update gtest_main)
# Wine shows the Linux file system as drive Z:.
target_compile_definitions(update_tests PRIVATE MIRABEAM_TEST_DATA="Z:${CMAKE_CURRENT_SOURCE_DIR}/core/update/data")
# ChildRole is what the update tests start as another program, never a test of its own.
gtest_discover_tests(update_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-ChildRole.*")

# The Windows backends on Wine's desktop: GDI capture, SendInput, the Run entry, hotkeys,
# UDP sockets, the window theme. One at a time: they share the screen and the pointer.
add_executable(windows_backend_tests
  platform/windows_backends_test.cpp
  platform/window_theme_windows_test.cpp)
target_link_libraries(windows_backend_tests PRIVATE mirabeam_test_support gtest_main)
gtest_discover_tests(windows_backend_tests DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)

# The TCP backend (the control channel's sockets) on loopback.
add_executable(tcp_tests platform/tcp_test.cpp)
target_link_libraries(tcp_tests PRIVATE mirabeam_test_support gtest_main)
gtest_discover_tests(tcp_tests DISCOVERY_TIMEOUT 60)
