/*
 * Tests extract_csrf_token, which finds the first name="csrf" attribute, returns the quoted value
 * of the next content attribute after it, and returns empty when the quoted name, the content
 * attribute or its closing quote is missing.
 */
#include <gtest/gtest.h>

#include "lodestar/dxtrade/auth.hpp"

namespace lodestar::dxtrade {
namespace {

TEST(ExtractCsrfToken, TakesContentOfFirstCsrfAttribute) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
      {R"(<meta name="csrf" content="first"><meta name="csrf" content="second">)", "first"},
      // The content search starts at the attribute, wherever the next one is.
      {R"(<meta content="before" name="csrf"><meta name="x" content="after">)", "after"},
      {R"(<meta name="csrf" content="">)", ""},
      {R"(<meta name="viewport" content="width=device-width">)", ""},
      {R"(<meta name=csrf content="unquoted">)", ""},
      {R"(<meta name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {"", ""},
  };
  // The third case takes "after" because the search for content begins after the csrf attribute,
  // even when that content belongs to another tag.
  for (const auto& [page, token] : cases) EXPECT_EQ(extract_csrf_token(page), token) << page;
}

}  // namespace
}  // namespace lodestar::dxtrade
