# Install layout and packages: a .deb on Linux, a .zip on Windows.
include(GNUInstallDirs)

# Who made the release: the newest entry of the package's changelog says,
# and the package's Maintainer field says the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_trailers REGEX "^ -- .*>  ")
list(GET changelog_trailers 0 changelog_trailer)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" INSERTQUOTE_MAINTAINER "${changelog_trailer}")

if(WIN32)
  insertquote_link_with_source_date(insertquote)
  # The zip holds the program and its documents side by side, with what
  # the README links to where the links point.
  # Stripping a Windows program writes a new time stamp into its header:
  # the source's time, as the linker wrote it, not the time of the install.
  install(CODE "set(ENV{SOURCE_DATE_EPOCH} ${INSERTQUOTE_SOURCE_DATE_EPOCH})")
  install(TARGETS insertquote RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CONTRIBUTING.md DESTINATION .)
  install(FILES docs/message-box.png docs/throughput.png DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "insertquote-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackZipRepack.cmake)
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
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INSERTQUOTE_MAINTAINER}")
endif()

# Every file time in the packages (and the packages' own members) is the
# source's time, whenever and wherever cpack runs; the zip's DOS times are
# UTC. CPack reads SOURCE_DATE_EPOCH from its own environment.
set(CPACK_INSERTQUOTE_SOURCE_DATE_EPOCH ${INSERTQUOTE_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackReproducible.cmake)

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
