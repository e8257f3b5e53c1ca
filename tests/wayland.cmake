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

# One frame of a cast's PipeWire stream, read as a portal client does (e2e/wayland/frame_reader.c).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MIRABEAM_TEST_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
add_executable(mirabeam_frame_reader ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland/frame_reader.c)
target_link_libraries(mirabeam_frame_reader PRIVATE PkgConfig::MIRABEAM_TEST_PIPEWIRE)
set_target_properties(mirabeam_frame_reader PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" UNITY_BUILD OFF)

# The harness itself: a known picture read back, the portal's dialogue of a cast up to a
# frame of its stream, the refusing chooser and a restore token, the pointer seen by wev.
# Debian's python3, whose dbus and gi modules it uses.
find_program(MIRABEAM_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME wayland_session
  COMMAND ${MIRABEAM_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland_session_test.py
          $<TARGET_FILE:mirabeam_frame_reader>)
set_tests_properties(wayland_session PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS netns
                     ENVIRONMENT "${mirabeam_wayland_test_env}")

# A cast from the Wayland desktop to a host in another namespace: the picture through the
# portal and PipeWire, the permission kept for the next cast, a refusal and a desktop that
# ends the sharing, each said once.
add_test(NAME wayland_cast
  COMMAND ${MIRABEAM_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland_cast_test.py $<TARGET_FILE:mirabeam-headless>)
set_tests_properties(wayland_cast PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS netns
                     ENVIRONMENT "${mirabeam_wayland_test_env}")

# Remote control on the Wayland desktop: a granted receiver's moves, clicks and keys given to
# mirabeam-headless arrive in wev through the compositor's virtual pointer and keyboard.
add_test(NAME wayland_control
  COMMAND ${MIRABEAM_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland_control_test.py $<TARGET_FILE:mirabeam-headless>)
set_tests_properties(wayland_control PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS netns
                     ENVIRONMENT "${mirabeam_wayland_test_env}")

# GNOME: mutter 43 headless with PipeWire and the GNOME portal (e2e/gnome/gnome_session.py).
# mutter's own cast and remote desktop as our stream client sees them, the portal's versions,
# its dialogs answered by clicking as a user would, and mirabeam-headless casting from it to
# another host and driving its pointer and keys through the portal.
add_test(NAME gnome_session
  COMMAND ${MIRABEAM_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/gnome_session_test.py
          $<TARGET_FILE:mirabeam_frame_reader> $<TARGET_FILE:mirabeam-headless>)
set_tests_properties(gnome_session PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS netns)
