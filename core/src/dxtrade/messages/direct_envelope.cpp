// One envelope text straight from its bytes: the envelope's members, the body
// through its type's reader, the account id text, the finishing steps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "direct_bodies.hpp"
#include "direct_json.hpp"
#include "lodestar/dxtrade/envelope_decoders.hpp"

namespace lodestar::dxtrade {
namespace {

using namespace direct;

static_assert(kDirectReadAhead >= simdjson::SIMDJSON_PADDING);

// Parts above this size get a parser of their own, released afterwards, so a
// one-off huge message does not keep its index memory for the whole run.
constexpr std::size_t kKeptParserCapacity = 1 << 20;
constexpr std::size_t kInitialCapacity = 64 * 1024;
// In such parts, an inner array this long is read one element at a time.
constexpr std::size_t kLongListBytes = 256 * 1024;

struct EnvelopeParts {
  std::string msg_type;
  bool has_type = false;
  Json account_id;  // null when absent
  bool has_account_id = false;
  bool has_body = false;
  bool body_read = false;  // decoded in place (it came after the type)
  DxTradeMessage message;
  ElidedList* elided = nullptr;
};

// Nothing but white space may follow the envelope.
bool at_end(od::document& doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

bool read_body(Value& body, EnvelopeParts& parts) {
  const BodyReader reader = body_reader_for(parts.msg_type);
  if (!reader || !reader(body, parts.message, parts.elided)) return false;
  parts.body_read = true;
  return true;
}

// The envelope object. A body that comes before the type is left for a second
// pass (On-Demand skips it cheaply) and read once the type is known.
bool read_object_envelope(od::document& doc, Value& root, EnvelopeParts& parts) {
  od::object object;
  if (root.get_object().get(object)) return false;
  SeenKeys unknown;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) || !read_key(field, key)) return false;
    Value& value = field.value();
    if (key == "type") {
      if (parts.has_type || !read_string(value, parts.msg_type)) return false;
      parts.has_type = true;
    } else if (key == "accountId") {
      if (parts.has_account_id || !build_json(value, parts.account_id, 2)) return false;
      parts.has_account_id = true;
    } else if (key == "body") {
      if (parts.has_body) return false;
      parts.has_body = true;
      if (parts.has_type && !read_body(value, parts)) return false;
    } else if (!unknown.add(key) || !skip_value(value, 2)) {
      return false;
    }
  }
  if (!at_end(doc)) return false;
  if (!parts.has_type || !parts.has_body || parts.body_read) return parts.has_type;

  doc.rewind();
  if (doc.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) || !read_key(field, key)) return false;
    if (key == "body") return read_body(field.value(), parts);
  }
  return false;
}

// [type, accountId, body]; missing trailing elements read as null.
bool read_array_envelope(od::document& doc, Value& root, EnvelopeParts& parts) {
  od::array items;
  if (root.get_array().get(items)) return false;
  std::size_t index = 0;
  for (auto item : items) {
    Value value;
    if (std::move(item).get(value)) return false;
    switch (index++) {
      case 0:
        if (!read_string(value, parts.msg_type)) return false;
        parts.has_type = true;
        break;
      case 1:
        if (!build_json(value, parts.account_id, 2)) return false;
        break;
      case 2:
        parts.has_body = true;
        if (!read_body(value, parts)) return false;
        break;
      default:
        return false;
    }
  }
  return parts.has_type && at_end(doc);
}

std::optional<DxTradeMessage> decode(od::parser& parser, std::string_view part,
                                     std::size_t readable, ElidedList* elided = nullptr) {
  od::document doc;
  if (parser.iterate(part.data(), part.size(), readable).get(doc)) return std::nullopt;
  Value root;
  if (doc.get_value().get(root)) return std::nullopt;
  EnvelopeParts parts;
  parts.elided = elided;
  switch (kind_of(root)) {
    case Kind::Object:
      if (!read_object_envelope(doc, root, parts)) return std::nullopt;
      break;
    case Kind::Array:
      if (!read_array_envelope(doc, root, parts)) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  if (!parts.has_body && !message_without_body(parts.msg_type, parts.message)) {
    return std::nullopt;
  }
  if (elided && !elided->read) return std::nullopt;  // the long list was not the body
  finish_message(parts.message, value_to_string(parts.account_id));
  return std::move(parts.message);
}

// The largest array directly inside the envelope, with its elements as
// split at its own commas. Strings are skipped as JSON has them; whatever
// else is wrong with the text, the parser finds when it reads the pieces.
struct Outline {
  std::size_t open = 0;   // the "[", 0 when there is no such array
  std::size_t close = 0;  // its closing bracket
  std::vector<std::size_t> commas;
  bool too_deep = false;
};

Outline outline_of(std::string_view s) {
  Outline best;
  std::vector<std::size_t> commas;
  std::size_t open = 0;
  bool in_array = false;  // the depth-2 container being scanned is an array
  int depth = 0;
  const char* p = s.data();
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case '"': {
        // To the closing quote: one not preceded by an odd run of backslashes.
        for (;;) {
          const void* q = std::memchr(p + i + 1, '"', n - i - 1);
          if (!q) return best;  // unterminated; the parser reports it
          i = static_cast<std::size_t>(static_cast<const char*>(q) - p);
          std::size_t slashes = 0;
          while (p[i - 1 - slashes] == '\\') ++slashes;
          if (slashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > kMaxDepth) {
          best.too_deep = true;
          return best;
        }
        if (depth == 2) {
          in_array = p[i] == '[';
          open = i;
          commas.clear();
        }
        break;
      case ']':
      case '}':
        if (depth == 2 && in_array && i - open > best.close - best.open) {
          best.open = open;
          best.close = i;
          best.commas.swap(commas);
        }
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 2 && in_array) commas.push_back(i);
        break;
      default:
        break;
    }
  }
  return best;
}

bool all_space(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A long part: its largest inner array (the body of a long list message) is
// read element by element. Nullopt when declined. With `release`, the part is
// checked whole first and then read while the pages behind the element being
// read are handed back; `spent` tells that this began.
std::optional<DxTradeMessage> decode_long(od::parser& parser, std::string_view part,
                                          std::size_t readable, bool release, bool& spent) {
  const Outline outline = outline_of(part);
  if (outline.too_deep) return std::nullopt;
  if (outline.close - outline.open < kLongListBytes) return decode(parser, part, readable);

  ElidedList elided;
  elided.readable_end = part.data() + readable;
  std::size_t start = outline.open + 1;
  for (std::size_t comma : outline.commas) {
    elided.elements.push_back(part.substr(start, comma - start));
    start = comma + 1;
  }
  const std::string_view last = part.substr(start, outline.close - start);
  if (!elided.elements.empty() || !all_space(last)) elided.elements.push_back(last);

  std::string copy;
  copy.reserve(part.size() - (outline.close - outline.open) + 1 + kDirectReadAhead);
  copy.append(part.substr(0, outline.open + 1));
  copy.append(part.substr(outline.close));
  elided.placeholder = copy.data() + outline.open;
  if (!release) return decode(parser, copy, copy.capacity(), &elided);

  elided.check_only = true;
  if (!decode(parser, copy, copy.capacity(), &elided)) return std::nullopt;
  elided.check_only = false;
  elided.read = false;
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(part.data() + outline.open + 1);
  elided.release_from = reinterpret_cast<char*>((first + kPage - 1) & ~(kPage - 1));
  spent = true;
  return decode(parser, copy, copy.capacity(), &elided);
}

std::optional<DxTradeMessage> decode_direct(std::string_view part, std::size_t readable,
                                            bool release, bool& spent) {
  thread_local od::parser kept_parser;
  thread_local std::string padded;
  try {
    const char* data = part.data();
    if (readable < part.size() + kDirectReadAhead) {
      padded.reserve(part.size() + kDirectReadAhead);
      padded.assign(part);
      data = padded.data();
      readable = padded.capacity();
      release = false;  // the copy, not the caller's text, is read
    }
    const std::string_view text(data, part.size());
    std::optional<DxTradeMessage> message;
    if (part.size() > kKeptParserCapacity) {
      od::parser parser;
      message = decode_long(parser, text, readable, release, spent);
    } else {
      if (kept_parser.capacity() == 0 && kept_parser.allocate(kInitialCapacity)) {
        return std::nullopt;
      }
      message = decode(kept_parser, text, readable);
    }
    if (padded.capacity() > kKeptParserCapacity) std::string().swap(padded);
    return message;
  } catch (const std::exception&) {
    // Allocation failed: let the DOM path have its try (if the text is whole).
    return std::nullopt;
  }
}

}  // namespace

std::optional<DxTradeMessage> decode_envelope_direct(std::string_view part, std::size_t readable) {
  bool spent = false;
  return decode_direct(part, readable, false, spent);
}

std::optional<DxTradeMessage> decode_envelope_direct_releasing(std::string_view part,
                                                               std::size_t readable, bool& spent) {
  spent = false;
  return decode_direct(part, readable, true, spent);
}

}  // namespace lodestar::dxtrade
