// Request ids of order entry: "gwt-uid-{n}-{suffix}", with n drawn from a
// fresh random version-4 UUID, as the platform's browser client makes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lodestar::dxtrade {

using Uuid = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and variant (RFC 4122) bits set.
Uuid random_uuid_v4();
// The standard hyphenated lower-case form, 36 characters.
std::string uuid_text(const Uuid& uuid);
// The 16 bytes read as one big-endian 128-bit number, modulo 9000, plus 1000:
// always in 1000..9999.
int request_number(const Uuid& uuid);
// "gwt-uid-{number}-{suffix}".
std::string gwt_request_id(int number, std::string_view suffix);

}  // namespace lodestar::dxtrade
