# Install layout and packages: a .deb on Linux, a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds the program and its documents side by side.
  install(TARGETS insertquote RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "insertquote-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS insertquote RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Compressed, as manual pages are on Debian systems; man reads either.
  set(man_page ${CMAKE_BINARY_DIR}/insertquote.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/insertquote.1 > ${man_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/insertquote.1 VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What a Debian package carries beside the documents (a native package:
  # its changelog is changelog.gz).
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME insertquote)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "insertquote authors <insertquote@example.org>")
endif()

set(CPACK_PACKAGE_NAME insertquote)
set(CPACK_PACKAGE_VENDOR "the insertquote authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put a random quotation into a copy of a web page")
set(CPACK_PACKAGE_DESCRIPTION
"insertquote draws one quotation at random from a file of one quotation per
line and writes a copy of a template, typically an HTML page, with the
quotation in place of every line that carries the marker
<!-- QUOTE HERE --> (or added as the last line), each line ended by CR LF.
The result replaces the old page atomically, so a web server never serves
a half-written page; it suits regenerating a page from cron or a build
script.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
