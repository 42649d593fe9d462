#include "lodestar/dxtrade/request_id.hpp"

#include <openssl/rand.h>

#include <random>

namespace lodestar::dxtrade {

Uuid random_uuid_v4() {
  Uuid uuid{};
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    // OpenSSL's generator is not seeded: the system's own source will do for
    // an id that only has to differ between requests.
    std::random_device device;
    for (auto& byte : uuid) byte = static_cast<std::uint8_t>(device());
  }
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[uuid[i] >> 4]);
    text.push_back(kHex[uuid[i] & 0x0f]);
  }
  return text;
}

int request_number(const Uuid& uuid) {
  // Horner's scheme in the residue ring: no 128-bit arithmetic needed.
  int remainder = 0;
  for (std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
  return remainder + 1000;
}

std::string gwt_request_id(int number, std::string_view suffix) {
  std::string id = "gwt-uid-" + std::to_string(number) + "-";
  id.append(suffix);
  return id;
}

}  // namespace lodestar::dxtrade
