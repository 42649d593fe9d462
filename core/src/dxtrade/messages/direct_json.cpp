/*
 * Reads JSON values straight from simdjson On-Demand values by their raw token text, checking each
 * one against the JSON grammar and returning false whenever anything is off, so the caller can
 * fall back. kind_of classifies a value, and the read_ functions trim its token and parse it,
 * while skip_value walks a value just as strictly without keeping it. build_json turns a value
 * into a Json tree, refusing duplicate keys and nesting beyond kMaxDepth, with the depth passed
 * down and raised by one per container. The functions in namespace rule map values onto the field
 * types of the record tables, reusing these readers; string_or_number and tolerant_float hand some
 * kinds to DOM-side helpers so their texts come out the same.
 */
#include "direct_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "body_wires.hpp"
#include "lodestar/base/utf8.hpp"
#include "lodestar/core/json_fields.hpp"

namespace lodestar::dxtrade::direct {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value's token without the white space that On-Demand leaves after it.
bool token_of(Value& v, std::string_view& token) {
  token = v.raw_json_token();
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  // An empty token is refused, so callers may use front() and back() on what they get.
  return !token.empty();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i..i+4).
bool read_hex4(std::string_view s, std::size_t i, std::uint32_t& out) {
  if (i + 4 > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(s[i + k]);
    if (h < 0) return false;
    // Each digit shifts the total one hex place: "00e9" gives 0, 0, 14, then 0xE9.
    out = out * 16 + static_cast<std::uint32_t>(h);
  }
  return true;
}

// The escapes of a JSON string body, strictly: a high surrogate must be
// followed by an escaped low one, a lone low surrogate is refused.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t slash = s.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, slash - i));
    // A backslash as the body's last byte has no escape letter after it.
    if (slash + 1 >= s.size()) return false;
    const char e = s[slash + 1];
    i = slash + 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(s, i, cp)) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u' || !read_hex4(s, i + 2, low) ||
              low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::append_utf8(out, cp);
        break;
      }
      default:
        // Any other escape letter is not JSON.
        return false;
    }
  }
  return true;
}

// The string's body between its quotes. The bytes are valid UTF-8 without raw
// control characters: the structural pass refuses the whole part otherwise.
bool string_body(Value& v, std::string_view& body) {
  std::string_view token;
  if (!token_of(v, token)) return false;
  // A lone quote, or a token not both opened and closed by a quote, is refused.
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  body = token.substr(1, token.size() - 2);
  // Step past it here: left to On-Demand's own skipping, a string followed by
  // a colon is taken for a key, and a malformed object can then end silently.
  od::raw_json_string consumed;
  // True only when get_raw_json_string reports no error.
  return !v.get_raw_json_string().get(consumed);
}

bool skip_container(Value& v, Kind kind, int depth) {
  // Checked before the container is entered, so nesting deeper than kMaxDepth is refused.
  if (depth > kMaxDepth) return false;
  if (kind == Kind::Object) {
    od::object object;
    if (v.get_object().get(object)) return false;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      // Keys go through read_key, so an escaped key or one not followed by its colon refuses the
      // whole value.
      if (std::move(member).get(field) || !read_key(field, key)) return false;
      if (!skip_value(field.value(), depth + 1)) return false;
    }
    return true;
  }
  od::array items;
  if (v.get_array().get(items)) return false;
  for (auto item : items) {
    Value e;
    if (std::move(item).get(e) || !skip_value(e, depth + 1)) return false;
  }
  return true;
}

}  // namespace

Kind kind_of(Value& v) {
  od::json_type type;
  // An error from type() reads as Invalid, which every caller refuses.
  if (v.type().get(type)) return Kind::Invalid;
  switch (type) {
    case od::json_type::object:
      return Kind::Object;
    case od::json_type::array:
      return Kind::Array;
    case od::json_type::string:
      return Kind::String;
    case od::json_type::number:
      return Kind::Number;
    case od::json_type::boolean:
      return Kind::Bool;
    case od::json_type::null:
      return Kind::Null;
  }
  return Kind::Invalid;
}

double Number::as_double() const {
  switch (type) {
    case Type::Unsigned:
      return static_cast<double>(u);
    case Type::Integer:
      return static_cast<double>(i);
    case Type::Float:
      break;
  }
  return f;
}

bool parse_number(std::string_view s, Number& out) {
  // Grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::size_t i = 0;
  // The grammar is walked by hand before from_chars because from_chars accepts forms JSON does
  // not, such as "inf", "01" or "1."; only the shape is checked here, the value comes below.
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  if (i >= s.size()) return false;
  // A leading zero stands alone: "01" stops after the 0 and then fails the end check.
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && is_digit(s[i])) ++i;
  } else {
    return false;
  }
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    const std::size_t start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // A point with no digits after it, as in "1." or "1.e5", is refused.
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  // Anything left over, such as "12a", is refused.
  if (i != s.size()) return false;

  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (integral) {
    // Integers that do not fit 64 bits are read as floats, as the DOM reader does.
    if (negative) {
      // "-5" becomes Integer -5; "-9223372036854775809" does not fit int64 and falls through to
      // the float reading.
      auto [end, ec] = std::from_chars(first, last, out.i);
      if (ec == std::errc() && end == last) {
        out.type = Number::Type::Integer;
        return true;
      }
    } else {
      // Non-negative integers are Unsigned; 2^64 (18446744073709551616) overflows and is read as
      // the float 1.8446744073709552e19.
      auto [end, ec] = std::from_chars(first, last, out.u);
      if (ec == std::errc() && end == last) {
        out.type = Number::Type::Unsigned;
        return true;
      }
    }
  }
  out.type = Number::Type::Float;
  auto [end, ec] = std::from_chars(first, last, out.f);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is refused below; underflow rounds towards zero as strtod does.
    out.f = std::strtod(std::string(s).c_str(), nullptr);
  } else if (ec != std::errc() || end != last) {
    return false;
  }
  // Only finite doubles come out, so an overflowing "1e400" is refused.
  return std::isfinite(out.f);
}

bool read_number(Value& v, Number& out) {
  std::string_view token;
  return kind_of(v) == Kind::Number && token_of(v, token) && parse_number(token, out);
}

bool read_string(Value& v, std::string& out) {
  std::string_view body;
  if (kind_of(v) != Kind::String || !string_body(v, body)) return false;
  // With no backslash the body is copied as it is.
  if (body.find('\\') == std::string_view::npos) {
    out.assign(body);
    return true;
  }
  return unescape(body, out);
}

bool read_bool(Value& v, bool& out) {
  std::string_view token;
  if (kind_of(v) != Kind::Bool || !token_of(v, token)) return false;
  // The token is compared in full, so a Bool-kind value with any other text is refused.
  if (token == "true") {
    out = true;
  } else if (token == "false") {
    out = false;
  } else {
    return false;
  }
  return true;
}

bool read_null(Value& v) {
  std::string_view token;
  return kind_of(v) == Kind::Null && token_of(v, token) && token == "null";
}

bool read_key(od::field& field, std::string_view& key) {
  // raw() points just past the opening quote; since any backslash refuses the key, the first quote
  // found is its closing one.
  const char* start = field.key().raw();
  const char* p = start;
  while (*p != '"') {
    if (*p == '\\') return false;
    ++p;
  }
  key = std::string_view(start, static_cast<std::size_t>(p - start));
  // Nothing may stand between the key and its colon but white space.
  ++p;
  while (is_space(*p)) ++p;
  // A key is refused unless only white space separates it from its colon.
  return *p == ':';
}

bool skip_value(Value& v, int depth) {
  // Each kind is checked as strictly as when it is read, so a part that passes skipping would also
  // pass reading.
  const Kind kind = kind_of(v);
  switch (kind) {
    case Kind::Object:
    case Kind::Array:
      return skip_container(v, kind, depth);
    case Kind::String: {
      std::string_view body;
      if (!string_body(v, body)) return false;
      if (body.find('\\') == std::string_view::npos) return true;
      // Escapes are still decoded into a scratch string, so a bad escape or surrogate refuses the
      // part though the text is dropped.
      std::string scratch;
      return unescape(body, scratch);
    }
    case Kind::Number: {
      Number n;
      return read_number(v, n);
    }
    case Kind::Bool: {
      bool b = false;
      return read_bool(v, b);
    }
    case Kind::Null:
      return read_null(v);
    case Kind::Invalid:
      break;
  }
  return false;
}

Json to_json(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned:
      // The Json keeps the number's own type: unsigned, signed or float.
      return Json(n.u);
    case Number::Type::Integer:
      return Json(n.i);
    case Number::Type::Float:
      break;
  }
  return Json(n.f);
}

bool build_json(Value& v, Json& out, int depth) {
  switch (kind_of(v)) {
    case Kind::Object: {
      if (depth > kMaxDepth) return false;
      od::object object;
      if (v.get_object().get(object)) return false;
      out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (auto member : object) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) || !read_key(field, key)) return false;
        // try_emplace tells a repeated key, which the DOM path resolves instead.
        auto [slot, inserted] = members.try_emplace(std::string(key));
        if (!inserted) return false;  // the DOM keeps the last; leave that to it
        if (!build_json(field.value(), slot->second, depth + 1)) return false;
      }
      return true;
    }
    case Kind::Array: {
      if (depth > kMaxDepth) return false;
      od::array items;
      if (v.get_array().get(items)) return false;
      out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      for (auto item : items) {
        Value e;
        // emplace_back makes the element first, and build_json then fills it in place.
        if (std::move(item).get(e) || !build_json(e, elements.emplace_back(), depth + 1))
          return false;
      }
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!read_string(v, s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(v, n)) return false;
      out = to_json(n);
      return true;
    }
    case Kind::Bool: {
      bool b = false;
      if (!read_bool(v, b)) return false;
      out = b;
      return true;
    }
    case Kind::Null:
      // out is set before the token is checked; on failure the caller drops the whole value
      // anyway.
      out = nullptr;
      return read_null(v);
    case Kind::Invalid:
      break;
  }
  return false;
}

bool SeenKeys::add(std::string_view key) {
  // Until few_ is full, keys are kept there and checked by a linear search.
  if (count_ < few_.size()) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (few_[i] == key) return false;
    }
    few_[count_++] = key;
    return true;
  }
  // When few_ is full, its keys move into many_ once; from then on count_ stays at few_.size() and
  // every key goes straight to the set.
  if (many_.empty()) many_.insert(few_.begin(), few_.end());
  return many_.insert(key).second;
}

namespace rule {

bool text(Value& v, std::string& out, int) {
  return read_string(v, out);
}

bool string_or_number(Value& v, std::string& out, int depth) {
  // Everything but a string goes through the DOM rule, so the texts match.
  switch (kind_of(v)) {
    case Kind::String:
      return read_string(v, out);
    case Kind::Number: {
      Number n;
      // A number goes through Json so the DOM rule formats it exactly as the DOM path would.
      return read_number(v, n) && lodestar::rule::string_or_number(to_json(n), out);
    }
    case Kind::Bool:
    case Kind::Object:
    case Kind::Array: {
      Json value;
      // Bools, objects and arrays are built whole and left to the DOM rule, which decides whether
      // they give text.
      return build_json(v, value, depth) && lodestar::rule::string_or_number(value, out);
    }
    case Kind::Null:
    case Kind::Invalid:
      break;
  }
  // Null and invalid values give no text and are refused.
  return false;
}

bool float64(Value& v, double& out, int) {
  Number n;
  if (!read_number(v, n)) return false;
  out = n.as_double();
  return true;
}

bool integer(Value& v, std::int64_t& out, int) {
  Number n;
  if (!read_number(v, n)) return false;
  // Only integral tokens are taken: "3.0" is a Float and refused.
  if (n.type == Number::Type::Integer) {
    out = n.i;
    return true;
  }
  // An Unsigned above the int64 maximum, such as 9223372036854775808, is refused rather than
  // wrapped.
  if (n.type == Number::Type::Unsigned &&
      n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(n.u);
    return true;
  }
  return false;
}

bool int32(Value& v, std::int32_t& out, int depth) {
  std::int64_t wide = 0;
  if (!integer(v, wide, depth)) return false;
  // Values outside the int32 range, such as 2147483648, are refused.
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(wide);
  return true;
}

bool boolean(Value& v, bool& out, int) {
  return read_bool(v, out);
}

bool raw(Value& v, Json& out, int depth) {
  return build_json(v, out, depth);
}

bool text_list(Value& v, std::vector<std::string>& out, int depth) {
  return list_of(v, out, depth, text);
}

bool text_map(Value& v, std::map<std::string, std::string>& out, int depth) {
  return map_of(v, out, depth, [](Value& e, std::string& s, int) { return read_string(e, s); });
}

bool tolerant_float(Value& v, std::optional<double>& out, int) {
  switch (kind_of(v)) {
    case Kind::Null:
      // A null clears the value, but the token must still read as "null".
      out.reset();
      return read_null(v);
    case Kind::Number: {
      Number n;
      if (!read_number(v, n)) return false;
      out = n.as_double();
      return true;
    }
    case Kind::String: {
      std::string text;
      if (!read_string(v, text)) return false;
      // "NaN" or "nan" as a string leaves the value empty and succeeds; any other string must
      // parse through parse_float_text or the value is refused.
      if (text == "NaN" || text == "nan") {
        out.reset();
        return true;
      }
      out = parse_float_text(text);
      return out.has_value();
    }
    default:
      break;
  }
  return false;
}

}  // namespace rule

}  // namespace lodestar::dxtrade::direct
