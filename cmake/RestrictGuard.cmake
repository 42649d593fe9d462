# g++ 12 at -O3 reports -Wrestrict inside std::string concatenation where
# nothing overlaps (a compiler false positive). The files below had such lines
# and were rewritten so they do not trigger; compiling them here at -O3 with
# that warning as an error keeps a regression from waiting for somebody's
# Release build; under LODESTAR_WERROR (CI) any other warning these files
# give at -O3 fails too. Compile-only: nothing links these objects.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT LODESTAR_SANITIZE)
  find_package(GTest CONFIG REQUIRED)
  add_library(lodestar_restrict_guard OBJECT
    ${CMAKE_SOURCE_DIR}/base/file_replace.cpp
    ${CMAKE_SOURCE_DIR}/core/src/float_text.cpp
    ${CMAKE_SOURCE_DIR}/net/ws_handshake.cpp
    ${CMAKE_SOURCE_DIR}/tws/wire.cpp
    ${CMAKE_SOURCE_DIR}/tests/unit/ws_session_test.cpp)
  target_include_directories(lodestar_restrict_guard PRIVATE
    ${CMAKE_SOURCE_DIR}/core/src ${CMAKE_SOURCE_DIR}/net ${CMAKE_SOURCE_DIR}/tws)
  target_link_libraries(lodestar_restrict_guard PRIVATE lodestar_all GTest::gtest GTest::gmock)
  # The TUI's tests that build configurations as temporaries (g++ 12 at -O3
  # warned on a Config{} there once).
  if(TARGET lodestar_tui)
    target_sources(lodestar_restrict_guard PRIVATE
      ${CMAKE_SOURCE_DIR}/tests/unit/tui_app_session_test.cpp
      ${CMAKE_SOURCE_DIR}/tests/unit/tui_trading_desk_test.cpp)
    target_include_directories(lodestar_restrict_guard PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
    target_link_libraries(lodestar_restrict_guard PRIVATE lodestar_tui)
  endif()
  target_compile_options(lodestar_restrict_guard PRIVATE -O3 -Werror=restrict)
endif()
