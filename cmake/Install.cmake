# Windows: a portable folder instead (program, tool and run-time libraries side by side).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsBundle.cmake)
  return()
endif()

# Installed layout: the program and the simulated tool share a private folder, because the
# program looks for the tool beside its own executable; a link in bin starts the program.
if(TARGET qrxgui)
  install(TARGETS qrxgui RUNTIME DESTINATION ${QRX_PRIVATE_DIR})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink
      ../${QRX_PRIVATE_DIR}/qrxgui
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qrxgui\")")
  install(FILES ${CMAKE_SOURCE_DIR}/data/qrxgui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/qrxgui.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME qrxgui)
set(CPACK_PACKAGE_VENDOR "QRX Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop front end for the qrx component package installer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QRX Software <support@qrx.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these as plug-ins, which the library scan does not see: the SVG icon engine draws the
# window icon, the GTK platform theme gives GNOME-like desktops their palette and dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-gtk-platformtheme")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
