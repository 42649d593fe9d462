// Field-level JSON decoding: a record is declared field by field with a
// FieldReader instead of walking the JSON by hand.
//
// Rules (shared by every record the adapters read):
// - A record is a JSON object, or a JSON array holding the fields in declaration
//   order (the i-th field call reads element i).
// - Unknown keys are ignored. An object that held a key twice (marked by
//   parse_json) fails.
// - optional(): absent or null -> nullopt; otherwise the rule must accept it.
// - required(): absent fails; the value (null included) goes to the rule.
// - with_default(): absent -> the default; a present value, null included, goes
//   to the rule (so null on a defaulted field fails for every typed rule).
// - In array form a missing trailing element is "absent"; extra elements fail
//   at finish().
// The first failure sticks; later calls are no-ops.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lodestar {

using Json = nlohmann::json;

// Strict parse: syntax errors give nullopt (and the reader's text in *error).
// An object that holds the same key twice is kept but marked, so that decoding
// it (FieldReader, or has_duplicate_keys) fails while siblings still decode.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);
bool has_duplicate_keys(const Json& object);
// A copy with every duplicate mark removed (the last of two equal keys kept):
// for values handed on untyped, e.g. dumped for display.
Json strip_duplicate_marks(const Json& value);

// Value rules: decode one present value. Each returns false on the wrong type.
namespace rule {
bool text(const Json& v, std::string& out);  // a JSON string only
bool string_or_number(const Json& v,
                      std::string& out);         // string as is; number/bool/array/object as text
bool float64(const Json& v, double& out);        // any JSON number
bool integer(const Json& v, std::int64_t& out);  // JSON integer within int64
bool int32(const Json& v, std::int32_t& out);    // JSON integer within int32
bool boolean(const Json& v, bool& out);
bool raw(const Json& v, Json& out);  // anything, stored as parsed (duplicate marks removed)
bool text_list(const Json& v, std::vector<std::string>& out);
bool text_map(const Json& v, std::map<std::string, std::string>& out);

// A list decoded all-or-nothing with an element rule or record decoder.
template <class T, class ElementRule>
bool list_of(const Json& v, std::vector<T>& out, ElementRule element) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (!element(e, item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}
}  // namespace rule

// number-or-absent: a number becomes a double; any other type becomes absent
// (never a failure). Exposed for the few places that read it outside a record.
std::optional<double> nan_as_none(const Json& v);
// Written back as a number when present and finite, else null.
Json nan_as_none_to_json(const std::optional<double>& v);
// text-or-number written back: a string or null.
Json string_or_number_to_json(const std::optional<std::string>& v);

class FieldReader {
 public:
  explicit FieldReader(const Json& record);

  template <class T, class Rule>
  FieldReader& optional(std::string_view key, std::optional<T>& out, Rule rule) {
    if (!ok_) return *this;
    if (const Json* v = next(key)) {
      if (v->is_null()) {
        out.reset();
      } else {
        T value{};
        if (!rule(*v, value)) return fail(key);
        out = std::move(value);
      }
    } else {
      out.reset();
    }
    return *this;
  }

  template <class T, class Rule>
  FieldReader& required(std::string_view key, T& out, Rule rule) {
    if (!ok_) return *this;
    const Json* v = next(key);
    if (!v) return fail(key);
    if (!rule(*v, out)) return fail(key);
    return *this;
  }

  template <class T, class Rule>
  FieldReader& with_default(std::string_view key, T& out, Rule rule, T fallback) {
    if (!ok_) return *this;
    if (const Json* v = next(key)) {
      if (!rule(*v, out)) return fail(key);
    } else {
      out = std::move(fallback);
    }
    return *this;
  }

  // number-or-absent: absent, null and non-numbers all give nullopt.
  FieldReader& nan_as_none(std::string_view key, std::optional<double>& out);

  // True when every field decoded (and, for arrays, no extra element is left).
  bool finish();
  bool ok() const { return ok_; }
  // The first failing key, for diagnostics.
  const std::string& failed_key() const { return failed_key_; }

 private:
  const Json* next(std::string_view key);  // nullptr when absent
  FieldReader& fail(std::string_view key);

  const Json& record_;
  bool ok_;
  bool is_array_;
  std::size_t position_ = 0;
  std::string failed_key_;
};

}  // namespace lodestar
