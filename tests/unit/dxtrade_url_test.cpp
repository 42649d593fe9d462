/*
 * Checks three things: query values are percent-encoded byte by byte, keeping only unreserved
 * characters; build_url encodes every parameter value, so a value holding & or = cannot add
 * parameters; and all trailing slashes are stripped from a base URL.
 */
#include <gtest/gtest.h>

#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {
namespace {

TEST(EncodeQueryComponent, KeepsOnlyUnreservedCharacters) {
  // The percent sign is itself encoded, so already-escaped text is escaped again. CR, LF, NUL and
  // each UTF-8 byte become uppercase two-digit escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"ABCxyz019-._~", "ABCxyz019-._~"},
      {"a&b=c", "a%26b%3Dc"},
      {"1 2+3", "1%202%2B3"},
      {"x/../y?z#f", "x%2F..%2Fy%3Fz%23f"},
      {"%41", "%2541"},
      {"\r\n", "%0D%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_query_component(in), out) << in;
}

TEST(BuildUrl, EncodesEveryParameterSoNoneCanBeAdded) {
  EXPECT_EQ(build_url("https://h", "/api/accounts/switch", {{"accountId", "acc&admin=1"}}),
            "https://h/api/accounts/switch?accountId=acc%26admin%3D1");
  EXPECT_EQ(build_url("https://h", "/api/x", {{"a", "1"}, {"b", "x y"}}),
            "https://h/api/x?a=1&b=x%20y");
  EXPECT_EQ(build_url("https://h", "/api/x"), "https://h/api/x");
}

TEST(TrimBaseUrl, RemovesEveryTrailingSlash) {
  EXPECT_EQ(trim_base_url("https://h.example//"), "https://h.example");
  EXPECT_EQ(trim_base_url("https://h.example/path"), "https://h.example/path");
  // A base made only of slashes becomes empty.
  EXPECT_EQ(trim_base_url("///"), "");
}

}  // namespace
}  // namespace lodestar::dxtrade
