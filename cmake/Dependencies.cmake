# Third-party libraries, all from Debian: the host's packages (see scripts/debian-packages),
# and for the Windows cross build the same libraries built for Windows from Debian's source
# packages by scripts/windows-libs. A native Windows build with Visual C++ takes them from
# its own prefixes (vcpkg, or the projects' Windows releases; see README). Every way the
# build sees three targets, mirabeam_turbojpeg, mirabeam_sodium and mirabeam_isal (ISA-L's
# erasure codes), beside the header-only mirabeam_third_party.
if(MINGW)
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

  # TurboJPEG, libsodium and ISA-L for Windows: built once per Debian version, then reused.
  set(MIRABEAM_WINDOWS_LIBS ${CMAKE_BINARY_DIR}/third-party CACHE PATH
      "Where scripts/windows-libs keeps the Windows builds of TurboJPEG, libsodium and ISA-L")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-libs ${MIRABEAM_WINDOWS_LIBS}
                  RESULT_VARIABLE windows_libs_status)
  if(NOT windows_libs_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows-libs could not build TurboJPEG, libsodium and ISA-L for Windows")
  endif()
  file(STRINGS ${MIRABEAM_WINDOWS_LIBS}/versions windows_lib_versions)
  message(STATUS "Windows libraries: ${windows_lib_versions}")
  foreach(lib turbojpeg sodium isal)
    if(lib STREQUAL turbojpeg)
      set(dir ${MIRABEAM_WINDOWS_LIBS}/current/libjpeg-turbo)
    else()
      set(dir ${MIRABEAM_WINDOWS_LIBS}/current/lib${lib})
    endif()
    add_library(mirabeam_${lib}_windows STATIC IMPORTED)
    set_target_properties(mirabeam_${lib}_windows PROPERTIES
      IMPORTED_LOCATION ${dir}/lib/lib${lib}.a
      INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
    add_library(mirabeam_${lib} INTERFACE)
    target_link_libraries(mirabeam_${lib} INTERFACE mirabeam_${lib}_windows)
  endforeach()
  target_compile_definitions(mirabeam_sodium INTERFACE SODIUM_STATIC)
elseif(MSVC)
  # Found through CMAKE_PREFIX_PATH or vcpkg's toolchain: the CMake packages that vcpkg's
  # ports (and libjpeg-turbo's own installer) provide, else the bare headers and libraries
  # of a libsodium release.
  find_package(nlohmann_json 3.10 CONFIG REQUIRED)
  find_package(fmt 9 CONFIG REQUIRED)
  add_library(mirabeam_third_party INTERFACE)
  target_link_libraries(mirabeam_third_party INTERFACE nlohmann_json::nlohmann_json fmt::fmt-header-only)

  find_package(libjpeg-turbo CONFIG REQUIRED)
  add_library(mirabeam_turbojpeg INTERFACE)
  if(TARGET libjpeg-turbo::turbojpeg-static)
    target_link_libraries(mirabeam_turbojpeg INTERFACE libjpeg-turbo::turbojpeg-static)
  else()
    target_link_libraries(mirabeam_turbojpeg INTERFACE libjpeg-turbo::turbojpeg)
  endif()

  add_library(mirabeam_sodium INTERFACE)
  find_package(unofficial-sodium CONFIG QUIET)
  if(TARGET unofficial-sodium::sodium)
    target_link_libraries(mirabeam_sodium INTERFACE unofficial-sodium::sodium)
    get_target_property(sodium_type unofficial-sodium::sodium TYPE)
  else()
    find_path(MIRABEAM_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
    find_library(MIRABEAM_SODIUM_LIBRARY NAMES libsodium sodium REQUIRED)
    option(MIRABEAM_SODIUM_STATIC "MIRABEAM_SODIUM_LIBRARY is a static library, not a DLL's import library" ON)
    target_include_directories(mirabeam_sodium INTERFACE ${MIRABEAM_SODIUM_INCLUDE_DIR})
    target_link_libraries(mirabeam_sodium INTERFACE ${MIRABEAM_SODIUM_LIBRARY})
    set(sodium_type SHARED_LIBRARY)
    if(MIRABEAM_SODIUM_STATIC)
      set(sodium_type STATIC_LIBRARY)
    endif()
  endif()
  # sodium.h marks its functions as DLL imports unless told otherwise.
  if(sodium_type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(mirabeam_sodium INTERFACE SODIUM_STATIC)
  endif()

  # ISA-L has no CMake package. vcpkg's port names the library isal, ISA-L's own nmake build
  # isa-l_static or isa-l (the DLL's import library); its headers need no import marks.
  find_path(MIRABEAM_ISAL_INCLUDE_DIR isa-l/erasure_code.h REQUIRED)
  find_library(MIRABEAM_ISAL_LIBRARY NAMES isal isa-l_static isa-l libisal REQUIRED)
  add_library(mirabeam_isal INTERFACE)
  target_include_directories(mirabeam_isal INTERFACE ${MIRABEAM_ISAL_INCLUDE_DIR})
  target_link_libraries(mirabeam_isal INTERFACE ${MIRABEAM_ISAL_LIBRARY})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt 9 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  add_library(mirabeam_third_party INTERFACE)
  target_link_libraries(mirabeam_third_party INTERFACE nlohmann_json::nlohmann_json fmt::fmt)
  add_library(mirabeam_turbojpeg INTERFACE)
  target_link_libraries(mirabeam_turbojpeg INTERFACE PkgConfig::TURBOJPEG)
  add_library(mirabeam_sodium INTERFACE)
  target_link_libraries(mirabeam_sodium INTERFACE PkgConfig::SODIUM)
  add_library(mirabeam_isal INTERFACE)
  target_link_libraries(mirabeam_isal INTERFACE PkgConfig::ISAL)
endif()
