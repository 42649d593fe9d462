// Message bodies read straight from the bytes: one reader per message type,
// with the records' field tables. A reader returns false whenever it cannot
// vouch for the result (see direct_json.hpp); the part then goes to the DOM.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "direct_json.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade::direct {

// The body sits in the envelope, one level down.
inline constexpr int kBodyDepth = 2;

// A long list body read element by element from the message text, while the
// envelope around it is read from a copy that holds "[]" in its place: the
// parser's index (four bytes per token) then covers one element at a time
// instead of the whole message.
struct ElidedList {
  const char* placeholder = nullptr;       // the "[" of "[]" in the copy
  std::vector<std::string_view> elements;  // in the message text
  const char* readable_end = nullptr;      // the text's buffer may be read up to here
  bool read = false;                       // a list body reader took the elements
  // Check every element without keeping any (a first pass over a text that is
  // to be handed back while it is read).
  bool check_only = false;
  // When set, the whole pages of the text before the element being read are
  // handed back to the system, from here on (page aligned).
  char* release_from = nullptr;
};

// `elided` is null when the part is read as it is.
using BodyReader = bool (*)(Value& body, DxTradeMessage& out, ElidedList* elided);

// The reader of a message type, or nullptr for a type this path leaves to the
// DOM: unknown types (their raw body is a DOM value anyway) and "MESSAGE"
// (its decoding prints lines, which must happen once).
BodyReader body_reader_for(std::string_view msg_type);

// What a type gives when the envelope has no body at all; false for every
// type but "ACCOUNT_SWITCHED".
bool message_without_body(std::string_view msg_type, DxTradeMessage& out);

// The envelope's account id text into the message, and the orders completed.
void finish_message(DxTradeMessage& message, const std::string& account_id);

}  // namespace lodestar::dxtrade::direct
