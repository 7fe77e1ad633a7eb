# Install like a desktop program: the executable, its desktop entry, icons, AppStream
# metainfo, manual page, copyright and changelog; and a .deb of the same through CPack.
# Included last by the root CMakeLists.txt.
include(GNUInstallDirs)

# The release that PROJECT_VERSION names, and where the project lives. The home is a
# placeholder until the project is published; the program's id (QWATCH_APP_ID, set by the
# root CMakeLists.txt) follows the same domain.
set(QWATCH_RELEASE_DATE 2026-12-16)
set(QWATCH_HOMEPAGE "https://qwatch.example.org" CACHE STRING "The project's home page, named in the metainfo")

set(package_sources ${PROJECT_SOURCE_DIR}/resources/package)
set(package_build ${PROJECT_BINARY_DIR}/package)
configure_file(${package_sources}/qwatch.metainfo.xml.in ${package_build}/${QWATCH_APP_ID}.metainfo.xml @ONLY)
configure_file(${package_sources}/qwatch.1.in ${package_build}/qwatch.1 @ONLY)

# What software centres and man make of them.
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_test(NAME metainfo_valid
    COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${package_build}/${QWATCH_APP_ID}.metainfo.xml)
  # Infos and pedantic notes do not change the exit status; they fail the test all the same.
  set_tests_properties(metainfo_valid PROPERTIES FAIL_REGULAR_EXPRESSION "[EWIP]: [^ ]+: ")
endif()
find_program(LEXGROG lexgrog)
if(LEXGROG)
  add_test(NAME man_page_valid
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/check-man-page.sh ${package_build}/qwatch.1)
endif()

# Debian keeps manual pages and changelogs compressed; -n leaves out the time stamp, so the
# same sources give the same bytes.
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${package_build}/qwatch.1.gz
  COMMAND ${GZIP} -9nc ${package_build}/qwatch.1 > ${package_build}/qwatch.1.gz
  DEPENDS ${package_sources}/qwatch.1.in
  VERBATIM)
add_custom_command(OUTPUT ${package_build}/changelog.gz
  COMMAND ${GZIP} -9nc ${package_sources}/changelog > ${package_build}/changelog.gz
  DEPENDS ${package_sources}/changelog
  VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${package_build}/qwatch.1.gz ${package_build}/changelog.gz)

if(TARGET app)
  # A read-only symbol table once loaded, as Debian links its programs.
  target_link_options(app PRIVATE LINKER:-z,relro LINKER:-z,now)
  install(TARGETS app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/${QWATCH_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # Whatever sizes the icon set holds, each in its hicolor place.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    FILES_MATCHING PATTERN "qwatch.png")
  install(FILES ${package_build}/${QWATCH_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${package_build}/qwatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${package_sources}/copyright ${package_build}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qwatch)
endif()

# Qt loads its window-system plugins at run time, so no library dependency names their
# packages. X11's goes into Depends unless the package of Qt's GUI library holds it (as on
# Debian 12), which the library dependencies name already; Wayland's, which a Wayland
# session prefers, is recommended.
function(qwatch_package_of file result)
  set(${result} "" PARENT_SCOPE)
  find_program(DPKG_QUERY dpkg-query)
  if(DPKG_QUERY AND EXISTS "${file}")
    execute_process(COMMAND ${DPKG_QUERY} --search "${file}"
      OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
      set(${result} "${owner}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
set(qwatch_depends "")
if(TARGET Qt6::Gui)
  get_target_property(gui_library Qt6::Gui LOCATION)
  get_filename_component(gui_library "${gui_library}" REALPATH)
  qwatch_package_of("${gui_library}" gui_package)
  qwatch_package_of("${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/libqxcb.so" xcb_package)
  if(xcb_package AND NOT xcb_package STREQUAL gui_package)
    set(qwatch_depends "${xcb_package}")
  endif()
  message(STATUS "Package: Qt's GUI library comes with ${gui_package}, its X11 plugin with ${xcb_package}")
endif()
# OpenSSL too is loaded at run time, by the first connection that needs TLS.
if(OPENSSL_SSL_LIBRARY)
  get_filename_component(ssl_library "${OPENSSL_SSL_LIBRARY}" REALPATH)
  qwatch_package_of("${ssl_library}" ssl_package)
  if(ssl_package)
    list(APPEND qwatch_depends "${ssl_package}")
    list(JOIN qwatch_depends ", " qwatch_depends)
  endif()
  message(STATUS "Package: OpenSSL's library comes with ${ssl_package}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qwatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watches a category of a question site for its newest question")
set(CPACK_PACKAGE_DESCRIPTION "qwatch is a small desktop utility that polls one category of a
Russian-language question-and-answer site every five seconds and shows its
newest question with the author's avatar. The two servers it talks to, over
HTTP or HTTPS, are chosen when it is built. It keeps no files or settings.")
set(CPACK_PACKAGE_CONTACT "qwatch maintainers <maintainers@qwatch.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QWATCH_HOMEPAGE})
# dpkg-shlibdeps names the packages of every library the binary links: Qt, libjpeg, the C++
# runtime, and Qt's D-Bus where the build links it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${qwatch_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-liberation")
set(CPACK_STRIP_FILES ON)
include(CPack)
