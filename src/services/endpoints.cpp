/*
 * Works out a service's base address afresh at each call: its table row, then an override read
 * from the environment, then the check that the override is loopback. Parsing only reports
 * malformed pairs and unknown names; `base_url` alone decides whether an address is used. The one
 * piece of shared state is the set of warnings already given, guarded by a mutex.
 */
#include "services/endpoints.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "http.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::services::endpoints {
namespace {

const Endpoint& entry(Service service) {
  // The result is dereferenced without a test for the end, so every `Service` value must have a
  // row in `kEndpoints`.
  return *std::find_if(kEndpoints.begin(), kEndpoints.end(),
                       [service](const Endpoint& endpoint) { return endpoint.service == service; });
}

// Each problem of the variable is logged once per process, not at every call.
void warn_once(const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    // The lock covers only the set and is released before logging, so a slow log write does not
    // hold up other threads.
    std::lock_guard lock(mutex);
    if (!warned.insert(message).second) return;
  }
  log::warn(kTarget, "{}", message);
}

bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The address that the variable gives the named service, when it gives one.
std::optional<std::string> override_for(std::string_view name) {
  const char* raw = std::getenv(std::string(kOverrideVariable).c_str());
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos < value.size()) {
    if (is_separator(value[pos])) {
      ++pos;
      continue;
    }
    auto end = pos;
    while (end < value.size() && !is_separator(value[end])) ++end;
    const auto pair = value.substr(pos, end - pos);
    pos = end;
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      warn_once(fmt::format("{}: ignoring \"{}\", which is no name=address pair", kOverrideVariable,
                            utf8_lossy(pair)));
      continue;
    }
    const auto key = pair.substr(0, equals);
    // Names are checked before the comparison with the wanted service, so a misspelt one is
    // reported whichever service is asked for.
    if (std::none_of(kEndpoints.begin(), kEndpoints.end(),
                     [key](const Endpoint& endpoint) { return endpoint.name == key; })) {
      warn_once(fmt::format("{}: ignoring the unknown service \"{}\"", kOverrideVariable,
                            utf8_lossy(key)));
      continue;
    }
    if (key != name) continue;
    auto address = pair.substr(equals + 1);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    // Scanning goes on after a match, so the last pair wins: "gemini=A/ gemini=B" gives "B".
    found = std::string(address);
  }
  return found;
}

}  // namespace

std::string base_url(Service service) {
  const Endpoint& endpoint = entry(service);
  const auto address = override_for(endpoint.name);
  if (!address) return std::string(endpoint.base_url);
  // A refused override falls back to the public address instead of failing the call.
  if (!is_valid_utf8(*address) || !http::is_loopback_address(*address)) {
    warn_once(fmt::format("{}: refused {} at {}: only loopback addresses are honoured; using {}",
                          kOverrideVariable, endpoint.name, utf8_lossy(*address),
                          endpoint.base_url));
    return std::string(endpoint.base_url);
  }
  return *address;
}

}  // namespace pavendor::services::endpoints
