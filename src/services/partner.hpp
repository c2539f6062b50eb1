#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "state.hpp"

// One-time connection tickets for the maker's partner-call socket. The sign-in token never
// leaves the back end: the front end receives only the socket URL with a ticket in it.
// Blocks the calling thread (run it on the blocking pool); the database lock is never held
// across the request.
namespace pavendor::services::partner {

// Names the service in the HTTP client's status mapping and its warning.
inline constexpr std::string_view kServiceLabel = "Kepra partner";

// POST /partner/ticket with the stored token, then the socket URL
// "<ws base>/ws/partner?ticket=<ticket>". A 401 or 403 forgets the token.
Result<std::string> partner_ticket(AppState& state);

// The trimmed, non-blank `ticket` string of the answer, else BadResponse.
Result<std::string> parse_partner_ticket(std::string_view body);

// "https://" becomes "wss://" and "http://" becomes "ws://"; any other base is kept as it is.
std::string websocket_base_url(std::string_view base);

}  // namespace pavendor::services::partner
