// Reading JSON values straight from the message bytes (simdjson On-Demand),
// under the rules of the DOM-based field decoders (json_fields.hpp).
//
// Every reader returns false when it cannot vouch for its result: a syntax
// error anywhere, a value of the wrong type, a duplicate or escaped key, a
// number the DOM reader would refuse. The caller then decodes the whole part
// through the DOM, which owns every failure rule (Unknown bodies with their raw
// value, dropped parts), so this path only has to be right when it succeeds.
//
// Values are walked completely: On-Demand checks nothing it is allowed to skip,
// so a reader that keeps nothing still checks everything (skip_value).
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "lodestar/core/types.hpp"

namespace lodestar::dxtrade::direct {

namespace od = simdjson::ondemand;
using Value = od::value;

// Containers nested deeper than this make the part undecodable here (the DOM
// path drops such parts before parsing them).
inline constexpr int kMaxDepth = 128;

enum class Kind { Object, Array, String, Number, Bool, Null, Invalid };

// The kind announced by the value's first byte (the token is not checked yet).
Kind kind_of(Value& v);

// A number as the DOM reader keeps it: integers without fraction or exponent
// are unsigned when not negative, signed otherwise, and floats when they do
// not fit 64 bits.
struct Number {
  enum class Type { Unsigned, Integer, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  double as_double() const;
};

// Strict JSON number grammar; false for anything else and for non-finite values.
bool parse_number(std::string_view token, Number& out);

// Scalars. Each fails on another kind.
bool read_number(Value& v, Number& out);
bool read_string(Value& v, std::string& out);
bool read_bool(Value& v, bool& out);
bool read_null(Value& v);

// An object member's key, which must be free of escapes (true keys never have
// them), checked up to its ":".
bool read_key(od::field& field, std::string_view& key);

// Checks a value whose content is not kept. `depth` is the nesting level the
// value has if it is a container (the envelope itself is 1).
bool skip_value(Value& v, int depth);

// The value as an untyped JSON value, as the DOM reader builds it.
bool build_json(Value& v, Json& out, int depth);
Json to_json(const Number& n);

// Keys of one object that the record does not know, to refuse duplicates.
class SeenKeys {
 public:
  // False when the key was seen before.
  bool add(std::string_view key);

 private:
  std::array<std::string_view, 8> few_{};
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> many_;
};

// ---- Value rules: bool rule(Value&, T& out, int depth) ----------------------

namespace rule {

bool text(Value& v, std::string& out, int depth);
bool string_or_number(Value& v, std::string& out, int depth);
bool float64(Value& v, double& out, int depth);
bool integer(Value& v, std::int64_t& out, int depth);
bool int32(Value& v, std::int32_t& out, int depth);
bool boolean(Value& v, bool& out, int depth);
bool raw(Value& v, Json& out, int depth);
bool text_list(Value& v, std::vector<std::string>& out, int depth);
bool text_map(Value& v, std::map<std::string, std::string>& out, int depth);
// The summary's tolerant float (null and "NaN"/"nan" absent, numeric strings read).
bool tolerant_float(Value& v, std::optional<double>& out, int depth);

// All-or-nothing list.
template <class T, class ElementRule>
bool list_of(Value& v, std::vector<T>& out, int depth, ElementRule element) {
  if (kind_of(v) != Kind::Array || depth > kMaxDepth) return false;
  od::array items;
  if (v.get_array().get(items)) return false;
  for (auto item : items) {
    Value e;
    if (std::move(item).get(e)) return false;
    if (!element(e, out.emplace_back(), depth + 1)) return false;
  }
  return true;
}

// All-or-nothing object read as a map; a key twice fails the whole object.
template <class Map, class ValueRule>
bool map_of(Value& v, Map& out, int depth, ValueRule value) {
  if (kind_of(v) != Kind::Object || depth > kMaxDepth) return false;
  od::object object;
  if (v.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) || !read_key(field, key)) return false;
    auto [slot, inserted] = out.try_emplace(std::string(key));
    if (!inserted || !value(field.value(), slot->second, depth + 1)) return false;
  }
  return true;
}

}  // namespace rule

// ---- Records: a table of fields, read in object or positional-array form ----

template <class R>
struct Field {
  std::string_view key;
  bool (*read)(Value&, R&, int depth);  // a present value, null included
  bool required;                        // absent fails; otherwise absent keeps the fresh value
};

namespace detail {

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using record = C;
  using type = T;
};
template <auto M>
using record_of = typename member_of<decltype(M)>::record;
template <auto M>
using member_type = typename member_of<decltype(M)>::type;

constexpr std::size_t kSlots = 64;  // records have at most 32 fields

constexpr std::size_t key_hash(std::string_view k) {
  if (k.empty()) return 0;
  return (k.size() * 7 + static_cast<unsigned char>(k[0]) * 3 +
          static_cast<unsigned char>(k[k.size() / 2]) * 5 + static_cast<unsigned char>(k.back())) %
         kSlots;
}

}  // namespace detail

// optional(): absent or null -> absent; anything else goes to the rule.
template <auto M, auto Rule>
constexpr Field<detail::record_of<M>> optional(std::string_view key) {
  return {key,
          [](Value& v, detail::record_of<M>& r, int depth) {
            if (kind_of(v) == Kind::Null) return read_null(v);
            return Rule(v, (r.*M).emplace(), depth);
          },
          false};
}

// required(): absent fails; the value (null included) goes to the rule.
template <auto M, auto Rule>
constexpr Field<detail::record_of<M>> required(std::string_view key) {
  return {key, [](Value& v, detail::record_of<M>& r, int depth) { return Rule(v, r.*M, depth); },
          true};
}

// with_default(): absent keeps the default (the fresh record's value, which is
// what every defaulted field defaults to); a present value, null included,
// goes to the rule.
template <auto M, auto Rule>
constexpr Field<detail::record_of<M>> with_default(std::string_view key) {
  return {key, [](Value& v, detail::record_of<M>& r, int depth) { return Rule(v, r.*M, depth); },
          false};
}

// number-or-absent: a number is kept, anything else (checked) is absent.
template <auto M>
constexpr Field<detail::record_of<M>> nan_as_none(std::string_view key) {
  return {key,
          [](Value& v, detail::record_of<M>& r, int depth) {
            if (kind_of(v) != Kind::Number) return skip_value(v, depth);
            Number n;
            if (!read_number(v, n)) return false;
            r.*M = n.as_double();
            return true;
          },
          false};
}

template <class R, std::size_t N>
struct Schema {
  static_assert(N <= 32);
  std::array<Field<R>, N> fields;
  std::array<std::uint8_t, detail::kSlots> slots{};  // field index + 1; 0 is empty

  constexpr explicit Schema(const std::array<Field<R>, N>& f) : fields(f) {
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t h = detail::key_hash(fields[i].key);
      while (slots[h] != 0) h = (h + 1) % detail::kSlots;
      slots[h] = static_cast<std::uint8_t>(i + 1);
    }
  }

  // The field's index, or N for an unknown key.
  std::size_t find(std::string_view key) const {
    for (std::size_t h = detail::key_hash(key); slots[h] != 0; h = (h + 1) % detail::kSlots) {
      const std::size_t i = slots[h] - 1u;
      if (fields[i].key == key) return i;
    }
    return N;
  }
};

template <class R, class... F>
constexpr auto schema(F... fields) {
  return Schema<R, sizeof...(F)>(std::array<Field<R>, sizeof...(F)>{fields...});
}

// Reads a fresh record from an object (unknown keys checked and ignored, any
// repeated key refused) or a positional array (the i-th element is the i-th
// field; missing trailing elements are absent; extra ones fail).
template <class R, std::size_t N>
bool read_record(Value& v, R& out, const Schema<R, N>& schema, int depth) {
  if (depth > kMaxDepth) return false;
  const Kind kind = kind_of(v);
  std::uint32_t seen = 0;
  if (kind == Kind::Object) {
    od::object object;
    if (v.get_object().get(object)) return false;
    SeenKeys unknown;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (std::move(member).get(field) || !read_key(field, key)) return false;
      const std::size_t i = schema.find(key);
      if (i == N) {
        if (!unknown.add(key) || !skip_value(field.value(), depth + 1)) return false;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!schema.fields[i].read(field.value(), out, depth + 1)) return false;
    }
  } else if (kind == Kind::Array) {
    od::array items;
    if (v.get_array().get(items)) return false;
    std::size_t i = 0;
    for (auto item : items) {
      Value e;
      if (i == N || std::move(item).get(e)) return false;
      if (!schema.fields[i].read(e, out, depth + 1)) return false;
      seen |= std::uint32_t{1} << i;
      ++i;
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (schema.fields[i].required && !(seen & (std::uint32_t{1} << i))) return false;
  }
  return true;
}

}  // namespace lodestar::dxtrade::direct
