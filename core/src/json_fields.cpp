/*
 * Parses JSON text into a Json tree and marks each object in which a key appeared twice, then
 * provides the field rules and FieldReader that turn such trees into typed records. parse_json
 * drives MarkingDomBuilder through the library's SAX parser. The tree it returns still carries the
 * hidden mark, so has_duplicate_keys can test any object. without_marks, reached through
 * strip_duplicate_marks, rule::raw and rule::string_or_number, removes the marks wherever a value
 * leaves as plain JSON. FieldReader walks a record by key (object) or by position (array), stops
 * at its first failure, and finish reports whether the whole record was accepted.
 */
#include "lodestar/core/json_fields.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "float_text.hpp"

namespace lodestar {

namespace {

// Set on an object that held a key twice. The leading NUL keeps it out of the
// way of any key the platform uses; a text that spells it out only makes its
// own object fail, which is what a duplicate would do anyway.
const std::string kDuplicateMark = std::string("\0lodestar.duplicate-key", 23);

// DOM builder for Json::sax_parse. Same tree as Json::parse (the last of two
// equal keys wins), plus the duplicate mark, found with the lookup the insert
// does anyway.
class MarkingDomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // root_ is a reference, so the builder writes straight into the caller's Json, which must
  // outlive the parse.
  explicit MarkingDomBuilder(Json& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(number_integer_t v) { return place(v); }
  bool number_unsigned(number_unsigned_t v) { return place(v); }
  // The number's source text is ignored; only the parsed double is stored.
  bool number_float(number_float_t v, const string_t&) { return place(v); }
  bool string(string_t& v) { return place(std::move(v)); }
  bool binary(binary_t& v) { return place(Json::binary(std::move(v))); }

  // The new object is put in place first (as root, array element or pending key slot) and its
  // address pushed, so the keys and values that follow land inside it until end_object pops it.
  bool start_object(std::size_t) {
    stack_.push_back(insert(Json::value_t::object));
    return true;
  }
  // The key is inserted with a null placeholder before its value arrives. If the key was already
  // present, try_emplace returns the existing member instead, the coming value overwrites it (so
  // the last of two equal keys wins), and the object gets the mark. slot_ tells insert where the
  // next value goes.
  bool key(string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) members.insert_or_assign(kDuplicateMark, true);
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(insert(Json::value_t::array));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  // Keeps the library's message and returns false, which stops sax_parse; parse_json then reports
  // this text.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Scalars open no container, so the address insert returns is not needed here.
  template <class V>
  bool place(V&& v) {
    insert(std::forward<V>(v));
    return true;
  }

  // The destination depends on the innermost open container. With none open, this is the top-level
  // value and becomes root_. An open array gets it appended. Otherwise the container is an object,
  // and the value goes into the member that key() just made. Example: for [1,{"a":2}] the array
  // becomes root_, 1 and the object are appended to it, and 2 is written through slot_ into the
  // "a" member.
  template <class V>
  Json* insert(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      // This address is pushed only when the element is itself a container. While that container
      // is open, values go into it rather than into this array, so the array does not grow under
      // the pointer before it is popped.
      return &items.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  // Set only by parse_error, so it is empty when the parse stops for any other reason.
  std::optional<std::string> error_;
};

// The value as a plain reader would see it: marks removed, last duplicate kept.
Json without_marks(const Json& v) {
  Json copy = v;
  // An explicit work stack instead of recursion, so deep nesting does not deepen the call stack.
  std::vector<Json*> pending{&copy};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      // The mark is erased before the members are pushed, so its own value is never visited.
      // Nested objects lose their marks when they are popped in turn.
      node->erase(kDuplicateMark);
      for (auto& member : node->items()) pending.push_back(&member.value());
    } else if (node->is_array()) {
      for (auto& item : *node) pending.push_back(&item);
    }
  }
  return copy;
}

bool is_int64(const Json& v) {
  if (!v.is_number_integer()) return false;  // floats are not integers
  // A non-negative integer may be held as unsigned. 18446744073709551615, for example, exceeds the
  // int64 maximum and is refused, while any signed value fits.
  if (v.is_number_unsigned()) {
    return v.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return true;
}

}  // namespace

// Returns the marked tree, or nullopt with a message written to *error when error is non-null.
// root is returned only after a successful parse.
std::optional<Json> parse_json(std::string_view text, std::string* error) {
  Json root;
  MarkingDomBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {  // e.g. excessive nesting reported by the library
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().value_or("syntax error");
    return std::nullopt;
  }
  return root;
}

// Only this object is checked; nested objects carry their own marks.
bool has_duplicate_keys(const Json& object) {
  return object.is_object() && object.contains(kDuplicateMark);
}

Json strip_duplicate_marks(const Json& value) {
  return without_marks(value);
}

namespace rule {

// Like the other typed rules, returns false on a value it does not accept and leaves out
// unchanged.
bool text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

// Examples: "abc" gives abc, 42 gives 42, -7 gives -7, and true gives true. Objects and arrays
// become compact text with marks removed and invalid UTF-8 replaced rather than thrown on, so
// {"a":[1]} gives {"a":[1]}. Only null is refused.
bool string_or_number(const Json& v, std::string& out) {
  if (v.is_string()) {
    out = v.get_ref<const std::string&>();
  } else if (v.is_number_float()) {
    out = detail::float_json(v.get<double>());
  } else if (v.is_number_unsigned()) {
    out = std::to_string(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = std::to_string(v.get<std::int64_t>());
  } else if (v.is_null()) {
    return false;
  } else {
    out = without_marks(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return true;
}

bool float64(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool integer(const Json& v, std::int64_t& out) {
  if (!is_int64(v)) return false;
  out = v.get<std::int64_t>();
  return true;
}

// 2147483648 passes is_int64 but is above the int32 range, so it is refused; 3.0 is refused
// earlier because it is a float.
bool int32(const Json& v, std::int32_t& out) {
  if (!is_int64(v)) return false;
  const auto wide = v.get<std::int64_t>();
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(wide);
  return true;
}

bool boolean(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool raw(const Json& v, Json& out) {
  out = without_marks(v);
  return true;
}

bool text_list(const Json& v, std::vector<std::string>& out) {
  return list_of(v, out, text);
}

// Values must all be strings: {"a":"x","b":1} fails. The map is built aside, so out is untouched
// on failure.
bool text_map(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object() || has_duplicate_keys(v)) return false;
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : v.items()) {
    std::string s;
    if (!text(value, s)) return false;
    entries.emplace(key, std::move(s));
  }
  out = std::move(entries);
  return true;
}

}  // namespace rule

// Any number becomes a double; null, strings and every other kind give nullopt. It never reports
// failure.
std::optional<double> nan_as_none(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Non-finite values are written as null, since JSON has no literal for NaN or infinity.
Json nan_as_none_to_json(const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return *v;
  return nullptr;
}

Json string_or_number_to_json(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}

// Only an array or a duplicate-free object starts out ok. Anything else starts failed with a label
// in failed_key_, so every later read is skipped.
FieldReader::FieldReader(const Json& record)
    : record_(record),
      ok_(record.is_array() || (record.is_object() && !has_duplicate_keys(record))),
      is_array_(record.is_array()) {
  if (!ok_) failed_key_ = record.is_object() ? "(duplicate key)" : "(not an object or array)";
}

// For arrays the key is ignored and each call takes the next element in order. Past the end it
// returns nullptr but still advances position_. For objects, a missing key gives nullptr.
const Json* FieldReader::next(std::string_view key) {
  if (is_array_) {
    if (position_ >= record_.size()) {
      ++position_;
      return nullptr;
    }
    return &record_[position_++];
  }
  const auto& members = record_.get_ref<const Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// Only the first failure is recorded; later calls leave failed_key_ as it is.
FieldReader& FieldReader::fail(std::string_view key) {
  if (ok_) {
    ok_ = false;
    failed_key_ = key;
  }
  return *this;
}

// A missing or non-number value gives nullopt without failing the record. For an array record it
// still uses up one position.
FieldReader& FieldReader::nan_as_none(std::string_view key, std::optional<double>& out) {
  if (!ok_) return *this;
  const Json* v = next(key);
  out = v ? lodestar::nan_as_none(*v) : std::nullopt;
  return *this;
}

bool FieldReader::finish() {
  // With 3 elements and 2 reads, position_ is 2, which is less than 3, so the record fails as
  // "(extra array elements)". Reads that ran past the end are not flagged here.
  if (ok_ && is_array_ && position_ < record_.size()) fail("(extra array elements)");
  return ok_;
}

}  // namespace lodestar
