# What `cmake --install` puts under the prefix, and the Debian package that
# scripts/package makes of it with CPack.
include(GNUInstallDirs)

install(TARGETS ebooklist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(EBOOKLIST_MAINTAINER "ebooklist developers <ebooklist@example.org>"
    CACHE STRING "The Debian package's Maintainer field")

if(NOT WIN32)
  # The manual page, compressed as man and Debian expect it (-n: no name or
  # time stamp in the gzip header, so the same page gives the same bytes).
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(manpage ${CMAKE_CURRENT_BINARY_DIR}/ebooklist.1.gz)
  add_custom_command(OUTPUT ${manpage}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/ebooklist.1 > ${manpage}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/ebooklist.1
    VERBATIM)
  add_custom_target(manpage ALL DEPENDS ${manpage})
  install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Its Chinese version, where man finds it for a Chinese locale.
  set(manpage_zh ${CMAKE_CURRENT_BINARY_DIR}/zh_CN/ebooklist.1.gz)
  add_custom_command(OUTPUT ${manpage_zh}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/zh_CN
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/ebooklist.zh_CN.1 > ${manpage_zh}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/ebooklist.zh_CN.1
    VERBATIM)
  add_custom_target(manpage_zh ALL DEPENDS ${manpage_zh})
  install(FILES ${manpage_zh} DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)

  # The messages' Chinese catalogue, where gettext and Debian's tools look
  # for it (share/locale beside the program's bin/).
  install(FILES ${EBOOKLIST_CATALOGUE} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/zh_CN/LC_MESSAGES)

  # The copyright and the changelog, where Debian wants them; the changelog's
  # entry carries this version.
  configure_file(doc/changelog.in changelog @ONLY)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(changelog_gz ALL DEPENDS ${changelog})
  install(FILES doc/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ebooklist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${EBOOKLIST_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lists the e-books a Chinese e-book library finds for a keyword")
set(CPACK_PACKAGE_DESCRIPTION "\
ebooklist asks an online Chinese-language e-book library's search page over
HTTPS for every result page of a search keyword, one after another over one
connection, and lists each book's id and title on the console and in the
file ebook.bat in the working directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every request is HTTPS, checked against the system's certificate store;
# the libraries found by SHLIBDEPS are added to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
