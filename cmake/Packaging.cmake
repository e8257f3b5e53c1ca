# What an installation holds and the Debian package made of it (cpack, scripts/package):
# both programs in bin, the desktop entry, the icons of the hicolor theme rendered from the
# user interface's logo, and the copyright file.
include(GNUInstallDirs)

set(mirabeam_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(mirabeam_icon_source ${PROJECT_SOURCE_DIR}/ui/src/assets/logo.svg)
set(mirabeam_icon_name com.velmora.mirabeam)

install(TARGETS mirabeam mirabeam-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry names the installed program by its full path, as the autostart entry the
# program writes does (the running executable); the prefix is known only when installing,
# so the entry is written then, straight into the installation.
install(CODE "
  set(MIRABEAM_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mirabeam\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${mirabeam_icon_name}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${mirabeam_packaging_dir}/${mirabeam_icon_name}.desktop.in\" \"\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")

# Every PNG size is rendered from the one drawing at build time.
find_program(MIRABEAM_RSVG_CONVERT rsvg-convert)
if(MIRABEAM_RSVG_CONVERT)
  set(icon_files)
  foreach(size 16 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${mirabeam_icon_name}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
      COMMAND ${MIRABEAM_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${mirabeam_icon_source}
      DEPENDS ${mirabeam_icon_source}
      COMMENT "Rendering the ${size}×${size} icon"
      VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(mirabeam_icons ALL DEPENDS ${icon_files})
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: installations get no PNG icons; scripts/setup run installs it")
endif()
install(FILES ${mirabeam_icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${mirabeam_icon_name}.svg)

install(FILES ${mirabeam_packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirabeam)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora <mirabeam@velmora.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "casts one computer's screen to others on the local network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mirabeam (光影匣) shows one computer's screen on other computers of the same local
network: every installation is both a sender and a receiver, found by the others through
discovery broadcasts. A granted peer can drive the pointer and the keys.

The package holds the desktop application (mirabeam), with its tray icon and global
hotkeys, and mirabeam-headless, which runs the same core without windows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, as dpkg-shlibdeps finds them (Qt WebEngine's brings its
# helper process); and what they load without linking it: the platform plugins of the
# windows and the fonts of the pages (Chinese texts, the emoji of the views).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei, fonts-noto-color-emoji")
# Software OpenGL for machines without a GPU driver, and xdg-open for the links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
