# What `cmake --install` puts where a Linux desktop finds it.
include(GNUInstallDirs)
install(TARGETS kora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-launch DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kora-message RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kora)
install(TARGETS kora-import kora-normalise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/share/kora/initialBMP.bmp ${CMAKE_BINARY_DIR}/share/kora/TARNELL.hlp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kora)
install(FILES ${PROJECT_SOURCE_DIR}/data/demo/F.txt ${PROJECT_SOURCE_DIR}/data/demo/SOURCE.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kora/demo)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/kora.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/kora.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
