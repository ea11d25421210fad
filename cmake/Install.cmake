# Windows: a portable folder instead (program, tool and run-time libraries side by side).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsBundle.cmake)
  return()
endif()

# Installed layout: the program and the simulated tool share a private folder, because the
# program looks for the tool beside its own executable; a link in bin starts the program.
if(QRX_WITH_WIDGETS)
  # The shipped programs bind every symbol at start, so their relocations stay read-only.
  foreach(_qrx_target qrxgui qrx)
    target_link_options(${_qrx_target} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endforeach()
  install(TARGETS qrxgui RUNTIME DESTINATION ${QRX_PRIVATE_DIR})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink
      ../${QRX_PRIVATE_DIR}/qrxgui
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qrxgui\")")
  install(FILES ${CMAKE_SOURCE_DIR}/data/qrxgui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/qrxgui.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # What software centres show about the program.
  install(FILES ${CMAKE_SOURCE_DIR}/data/example.qrxsoftware.qrxgui.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The manual page and the changelog go in compressed, as Debian wants them; made with the program
  # so that building only the program (as the package check does) makes them too.
  set(_qrx_gz_dir ${CMAKE_BINARY_DIR}/data)
  add_custom_command(
    OUTPUT ${_qrx_gz_dir}/qrxgui.1.gz ${_qrx_gz_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_qrx_gz_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/qrxgui.1 ${CMAKE_SOURCE_DIR}/data/changelog
            ${_qrx_gz_dir}
    COMMAND gzip -9nf ${_qrx_gz_dir}/qrxgui.1 ${_qrx_gz_dir}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/data/qrxgui.1 ${CMAKE_SOURCE_DIR}/data/changelog
    VERBATIM)
  add_custom_target(qrxgui_docs DEPENDS ${_qrx_gz_dir}/qrxgui.1.gz ${_qrx_gz_dir}/changelog.gz)
  add_dependencies(qrxgui qrxgui_docs)
  install(FILES ${_qrx_gz_dir}/qrxgui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_qrx_gz_dir}/changelog.gz ${CMAKE_SOURCE_DIR}/data/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME qrxgui)
set(CPACK_PACKAGE_VENDOR "QRX Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop front end for the qrx component package installer")
# Lines of at most 79 characters, as the package's description wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "QRX Pakmora installs, builds, registers and removes component libraries
for Delphi and Lazarus IDEs through the qrx setup tool, with windows: a
searchable product list, progress, the output of each command and a log.
The package ships a simulated setup tool beside the program, so everything
can be tried without the real one; set QRX_TOOL to drive a real tool.")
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
