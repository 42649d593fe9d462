# What `cmake --install` puts under the prefix, and the Debian package cpack
# makes from it. Only the program and its documentation: no libraries, no
# tests.
include(GNUInstallDirs)

install(TARGETS lodestar-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page comes from the program's own --help and --version, so it cannot
# drift from the grammar.
find_program(LODESTAR_HELP2MAN help2man)
if(LODESTAR_HELP2MAN)
  set(LODESTAR_MAN_PAGE ${CMAKE_BINARY_DIR}/lodestar-cli.1)
  add_custom_command(
    OUTPUT ${LODESTAR_MAN_PAGE}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh ${LODESTAR_HELP2MAN}
            $<TARGET_FILE:lodestar-cli> ${LODESTAR_MAN_PAGE}
    DEPENDS lodestar-cli ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh
    COMMENT "Generating the man page lodestar-cli.1"
    VERBATIM)
  add_custom_target(lodestar-cli-man ALL DEPENDS ${LODESTAR_MAN_PAGE})
  install(FILES ${LODESTAR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no man page will be built or installed")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/cli/completion/lodestar-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME lodestar-cli)
install(FILES ${CMAKE_SOURCE_DIR}/config.example.toml ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB -> lodestar-cli_<version>_<arch>.deb; its Depends come from the
# shared libraries the binary links (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME lodestar-cli)
set(CPACK_PACKAGE_VENDOR "lodestar-cli")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for brokerage accounts (DXtrade, Interactive Brokers)")
set(CPACK_PACKAGE_DESCRIPTION
    "One-shot commands that show a trader's account status, positions, pending orders, \
accounts, order history and instrument details, and manage short locates, over a \
DXtrade web platform or the TWS API of Interactive Brokers. Credentials are kept in \
the desktop key store.")
set(LODESTAR_PACKAGE_MAINTAINER "lodestar-cli maintainers <maintainers@lodestar-cli.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${LODESTAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LODESTAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time, not linked: the CA bundle for HTTPS and the time-zone
# database for dates.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, tzdata")
include(CPack)
