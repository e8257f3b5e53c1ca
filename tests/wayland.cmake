# The Wayland test desktop (e2e/wayland_session.py): sway without a GPU, PipeWire and the
# ScreenCast portal of xdg-desktop-portal-wlr.

# Preloaded into the portal back end so that it casts the compositor's shared-memory frames
# (e2e/wayland/screencopy_shim.c). In C, and built without the project's flags: it runs
# inside another program. Tests find it through MIRABEAM_SCREENCOPY_SHIM, e.g.
#   set_tests_properties(<test> PROPERTIES ENVIRONMENT "${mirabeam_wayland_test_env}")
enable_language(C)
add_library(mirabeam_screencopy_shim SHARED ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland/screencopy_shim.c)
target_link_libraries(mirabeam_screencopy_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(mirabeam_screencopy_shim PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" UNITY_BUILD OFF)
set(mirabeam_wayland_test_env "MIRABEAM_SCREENCOPY_SHIM=$<TARGET_FILE:mirabeam_screencopy_shim>")

# The harness itself: a known picture read back, the portal's dialogue of a cast up to its
# stream, a frame of that stream, and the refusing chooser. Debian's python3, whose dbus
# and gi modules it uses.
find_program(MIRABEAM_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME wayland_session
  COMMAND ${MIRABEAM_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland_session_test.py)
set_tests_properties(wayland_session PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS netns
                     ENVIRONMENT "${mirabeam_wayland_test_env}")
