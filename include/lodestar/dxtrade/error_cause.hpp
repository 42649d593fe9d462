// The cause a caller can test, read from what the platform's transports
// report (libcurl, the WebSocket client, an HTTP status) at the adapter's edge.
#pragma once

#include "lodestar/core/error.hpp"
#include "lodestar/net/ws_error.hpp"

namespace lodestar::dxtrade {

// A failed transfer, by its CURLcode.
Error::Cause transfer_cause(int curl_code);

// An answer's HTTP status: a 4xx is the platform saying no; a 5xx leaves
// open what happened.
Error::Cause answer_cause(long status);

Error::Cause cause_of(const net::WsError& error);

}  // namespace lodestar::dxtrade
