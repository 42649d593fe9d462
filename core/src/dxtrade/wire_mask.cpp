// The one masking step of the wire log: header values and body texts are
// passed through here by the renderers before anything is written.
#include <algorithm>
#include <cctype>

#include "lodestar/dxtrade/wire_log.hpp"

namespace lodestar::dxtrade {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Names of JSON members whose string values are secrets.
bool is_secret_member(std::string_view key) {
  const std::string k = lower(key);
  return k.find("password") != std::string::npos || k.find("csrf") != std::string::npos;
}

// Index of the quote closing the JSON string that opens at `open`, or npos.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  return i;
}

// "key": "value" with a secret key keeps the key and masks the value.
std::string mask_json_members(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t end = string_end(text, i);
    if (end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, end - i + 1));
    const std::string_view key = text.substr(i + 1, end - i - 1);
    i = end + 1;
    const std::size_t colon = skip_space(text, i);
    if (colon >= text.size() || text[colon] != ':' || !is_secret_member(key)) continue;
    const std::size_t open = skip_space(text, colon + 1);
    if (open >= text.size() || text[open] != '"') continue;
    const std::size_t close = string_end(text, open);
    if (close == std::string_view::npos) continue;
    out.append(text.substr(i, open - i + 1)).append(kSecretMask).push_back('"');
    i = close + 1;
  }
  return out;
}

// The login page's token, found the same way preflight finds it, in every
// occurrence of the tag.
void mask_csrf_meta(std::string& text) {
  constexpr std::string_view kName = "name=\"csrf\"";
  constexpr std::string_view kContent = "content=\"";
  std::size_t pos = 0;
  while ((pos = text.find(kName, pos)) != std::string::npos) {
    const std::size_t content = text.find(kContent, pos + kName.size());
    if (content == std::string::npos) return;
    const std::size_t start = content + kContent.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos) return;
    text.replace(start, end - start, kSecretMask);
    pos = start + kSecretMask.size();
  }
}

void mask_known(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), kSecretMask);
    pos += kSecretMask.size();
  }
}

}  // namespace

std::string mask_cookie_values(std::string_view cookie_header) {
  std::string out;
  out.reserve(cookie_header.size());
  std::size_t start = 0;
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    const std::string_view part = cookie_header.substr(start, end - start);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      const std::size_t lead = part.find_first_not_of(' ');
      if (lead == std::string_view::npos) {
        out.append(part);
      } else {
        out.append(part.substr(0, lead)).append(kSecretMask);
      }
    } else {
      out.append(part.substr(0, eq + 1));
      if (eq + 1 < part.size()) out.append(kSecretMask);
    }
    if (end == cookie_header.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

std::string mask_header_value(std::string_view name, std::string_view value) {
  const std::string n = lower(name);
  if (n == "cookie") return mask_cookie_values(value);
  if (n == "set-cookie") {
    // Only the first pair is the cookie; the attributes carry no secret.
    const std::size_t semi = std::min(value.find(';'), value.size());
    return mask_cookie_values(value.substr(0, semi)) + std::string(value.substr(semi));
  }
  if (n == "x-csrf-token") return value.empty() ? std::string() : std::string(kSecretMask);
  return std::string(value);
}

std::string mask_body_text(std::string_view text, KnownSecrets secrets) {
  std::string out = mask_json_members(text);
  mask_csrf_meta(out);
  for (const auto& secret : secrets) mask_known(out, secret);
  return out;
}

}  // namespace lodestar::dxtrade
