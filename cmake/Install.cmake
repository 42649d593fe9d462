# What `cmake --install` puts under the prefix, and the Debian package cpack
# makes from it. Only the programs and their documentation: no libraries, no
# tests. Included after both programs' targets are defined.
include(GNUInstallDirs)

install(TARGETS lodestar-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lodestar-tui)
  install(TARGETS lodestar-tui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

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
  if(TARGET lodestar-tui)
    # The keys, hotkeys and safety rules are not in --help: a hand-kept
    # include adds them.
    set(LODESTAR_TUI_MAN_PAGE ${CMAKE_BINARY_DIR}/lodestar-tui.1)
    set(tui_man_include ${CMAKE_SOURCE_DIR}/cmake/lodestar-tui.h2m)
    add_custom_command(
      OUTPUT ${LODESTAR_TUI_MAN_PAGE}
      COMMAND ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh ${LODESTAR_HELP2MAN}
              $<TARGET_FILE:lodestar-tui> ${LODESTAR_TUI_MAN_PAGE}
              "live trading screen for brokerage accounts" ${tui_man_include}
      DEPENDS lodestar-tui ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh ${tui_man_include}
      COMMENT "Generating the man page lodestar-tui.1"
      VERBATIM)
    add_custom_target(lodestar-tui-man ALL DEPENDS ${LODESTAR_TUI_MAN_PAGE})
    install(FILES ${LODESTAR_TUI_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
else()
  message(WARNING "help2man not found: no man page will be built or installed")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/cli/completion/lodestar-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME lodestar-cli)
if(TARGET lodestar-tui)
  install(FILES ${CMAKE_SOURCE_DIR}/tui/completion/lodestar-tui.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME lodestar-tui)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/config.example.toml ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB -> lodestar-cli_<version>_<arch>.deb with both programs; its
# Depends come from the shared libraries they link (dpkg-shlibdeps), ncurses
# through lodestar-tui.
set(CPACK_PACKAGE_NAME lodestar-cli)
set(CPACK_PACKAGE_VENDOR "lodestar-cli")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for brokerage accounts (DXtrade, Interactive Brokers)")
set(CPACK_PACKAGE_DESCRIPTION
    "One-shot commands that show a trader's account status, positions, pending orders, \
accounts, order history and instrument details, and manage short locates, over a \
DXtrade web platform or the TWS API of Interactive Brokers; and lodestar-tui, a live \
trading screen in the terminal (watch list, quotes, ladder, prints, positions, \
orders, hotkey trading). Credentials are kept in the desktop key store.")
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
