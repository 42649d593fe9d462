# Precompiled headers (LODESTAR_PCH, off by default). nlohmann/json, fmt,
# gtest and the standard headers nearly every file includes are parsed once
# per group of targets instead of once per file: about a quarter of each
# file's compile time in the sanitizer build. scripts/test.sh turns it on for
# that build under CI only. Off elsewhere: a force-included header hides a
# missing #include (the plain build still compiles every file on its own), and
# ccache does not cache PCH builds without extra sloppiness settings.
option(LODESTAR_PCH "Precompile the heavy third-party and standard headers" OFF)
if(NOT LODESTAR_PCH)
  return()
endif()

set(lodestar_pch_std <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
  <string_view> <utility> <variant> <vector>)
set(lodestar_pch_lib ${lodestar_pch_std} <fmt/format.h> <nlohmann/json.hpp>)
set(lodestar_pch_test ${lodestar_pch_lib} <gtest/gtest.h>)

# OWNER compiles the header once; every target in USERS that exists reuses it.
# The users must share the owner's compile options and the macros the headers
# read (the ncurses feature macros of the TUI's targets do not: they own theirs).
function(lodestar_precompile owner)
  cmake_parse_arguments(arg "" "" "HEADERS;USERS" ${ARGN})
  if(NOT TARGET ${owner})
    return()
  endif()
  target_precompile_headers(${owner} PRIVATE ${arg_HEADERS})
  foreach(user ${arg_USERS})
    if(TARGET ${user})
      target_precompile_headers(${user} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()

lodestar_precompile(lodestar_core HEADERS ${lodestar_pch_lib}
  USERS lodestar_dxtrade_messages lodestar_dxtrade lodestar_ibkr lodestar_frontend lodestar_cli)
lodestar_precompile(lodestar_tui HEADERS ${lodestar_pch_lib})
lodestar_precompile(unit_core HEADERS ${lodestar_pch_test}
  USERS unit_dxtrade unit_ibkr unit_tws unit_ws integration)
lodestar_precompile(unit_tui HEADERS ${lodestar_pch_test})
