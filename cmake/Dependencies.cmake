# Third-party libraries, all from Debian's packages (see scripts/debian-packages).
# Cross builds for Windows use the header-only forms of the same libraries.
if(WIN32)
  # The host's header-only libraries, reached through a folder of links so that no
  # other host header leaks into the cross build.
  set(MIRABEAM_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${MIRABEAM_HOST_HEADERS})
  foreach(dir nlohmann fmt)
    if(NOT EXISTS ${MIRABEAM_HOST_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${MIRABEAM_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(mirabeam_third_party INTERFACE)
  target_include_directories(mirabeam_third_party SYSTEM INTERFACE ${MIRABEAM_HOST_HEADERS})
  target_compile_definitions(mirabeam_third_party INTERFACE FMT_HEADER_ONLY)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt 9 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  add_library(mirabeam_third_party INTERFACE)
  target_link_libraries(mirabeam_third_party INTERFACE nlohmann_json::nlohmann_json fmt::fmt)
endif()
