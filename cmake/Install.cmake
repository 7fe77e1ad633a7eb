# Install like a desktop program: the executable, its desktop entry and its icons; and a
# .deb of the same through CPack. Included last by the root CMakeLists.txt.
include(GNUInstallDirs)

if(TARGET app)
  install(TARGETS app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/qwatch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # Whatever sizes the icon set holds, each in its hicolor place.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    FILES_MATCHING PATTERN "qwatch.png")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qwatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watches a category of a question site for its newest question")
set(CPACK_PACKAGE_DESCRIPTION "A small desktop utility that polls one category of a question-and-answer
site every five seconds and shows its newest question with the author's avatar.")
set(CPACK_PACKAGE_CONTACT "qwatch maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps names the Qt, libjpeg and C++ runtime packages the binary needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its window-system plugin at run time, which no library dependency names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_STRIP_FILES ON)
include(CPack)
