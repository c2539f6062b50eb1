#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "state.hpp"

// Sharing learned Uzbek meanings with the maker's community word service. Blocks the calling
// thread (run it on the blocking pool); the database lock is never held across the request.
namespace pavendor::services::community {

// Names the service in the HTTP client's status mapping and its warning.
inline constexpr std::string_view kServiceLabel = "Kepra community";
// Learned senses sent by one call at most.
inline constexpr std::int64_t kBatchSize = 200;

struct ContributionResult {
  std::int64_t uploaded = 0;
  std::int64_t accepted = 0;
  std::int64_t duplicates = 0;

  bool operator==(const ContributionResult&) const = default;
};

// {"uploaded", "accepted", "duplicates"}.
Json contribution_result_json(const ContributionResult& result);

// Sends the oldest learned senses not yet shared (at most 200) to POST /vocab/contribute and
// marks them shared once the service has counted them. Answers zeros without a request when
// sharing is switched off, nobody is signed in or nothing is left. A 401 or 403 signs the
// learner out (the stored token is forgotten); any failure before the answer marks nothing.
// Calls run one at a time: one made meanwhile waits, then sends only what is still unshared.
Result<ContributionResult> contribute_senses(AppState& state);

}  // namespace pavendor::services::community
