# Third-party libraries, all from Debian: the host's packages (see scripts/debian-packages),
# and for the Windows cross build the same libraries built for Windows from Debian's source
# packages by scripts/windows-libs. Either way the build sees two targets,
# mirabeam_turbojpeg and mirabeam_sodium, beside the header-only mirabeam_third_party.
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

  # TurboJPEG and libsodium for Windows: built once per Debian version, then reused.
  set(MIRABEAM_WINDOWS_LIBS ${CMAKE_BINARY_DIR}/third-party CACHE PATH
      "Where scripts/windows-libs keeps the Windows builds of TurboJPEG and libsodium")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-libs ${MIRABEAM_WINDOWS_LIBS}
                  RESULT_VARIABLE windows_libs_status)
  if(NOT windows_libs_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows-libs could not build TurboJPEG and libsodium for Windows")
  endif()
  file(STRINGS ${MIRABEAM_WINDOWS_LIBS}/versions windows_lib_versions)
  message(STATUS "Windows libraries: ${windows_lib_versions}")
  foreach(lib turbojpeg sodium)
    if(lib STREQUAL turbojpeg)
      set(dir ${MIRABEAM_WINDOWS_LIBS}/current/libjpeg-turbo)
    else()
      set(dir ${MIRABEAM_WINDOWS_LIBS}/current/libsodium)
    endif()
    add_library(mirabeam_${lib}_windows STATIC IMPORTED)
    set_target_properties(mirabeam_${lib}_windows PROPERTIES
      IMPORTED_LOCATION ${dir}/lib/lib${lib}.a
      INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
    add_library(mirabeam_${lib} INTERFACE)
    target_link_libraries(mirabeam_${lib} INTERFACE mirabeam_${lib}_windows)
  endforeach()
  target_compile_definitions(mirabeam_sodium INTERFACE SODIUM_STATIC)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt 9 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(mirabeam_third_party INTERFACE)
  target_link_libraries(mirabeam_third_party INTERFACE nlohmann_json::nlohmann_json fmt::fmt)
  add_library(mirabeam_turbojpeg INTERFACE)
  target_link_libraries(mirabeam_turbojpeg INTERFACE PkgConfig::TURBOJPEG)
  add_library(mirabeam_sodium INTERFACE)
  target_link_libraries(mirabeam_sodium INTERFACE PkgConfig::SODIUM)
endif()
