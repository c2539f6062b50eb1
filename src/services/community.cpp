#include "services/community.hpp"

#include <mutex>
#include <vector>

#include "db/learned_senses.hpp"
#include "db/settings.hpp"
#include "http.hpp"
#include "json.hpp"
#include "services/auth.hpp"

namespace pavendor::services::community {
namespace {

constexpr std::string_view kPath = "/vocab/contribute";

// Held for a whole contribution. The senses are marked shared only once the service has counted
// them, with the database lock let go across the upload: a second call at once (a retry, another
// window) would otherwise read and send the same senses again.
std::mutex g_contributing;

Json request_body(const std::vector<db::LearnedSense>& senses) {
  Json list = Json::array();
  for (const auto& sense : senses) {
    Json entry = Json::object();
    entry["part_of_speech"] = sense.part_of_speech;
    entry["uzbek"] = sense.translation;
    entry["word"] = sense.word;
    list.push_back(std::move(entry));
  }
  Json body = Json::object();
  body["senses"] = std::move(list);
  return body;
}

// A member that is an integer within the signed 64-bit range; none otherwise.
std::optional<std::int64_t> count_member(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end()) return std::nullopt;
  auto value = json::to_i64(*it);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

Json contribution_result_json(const ContributionResult& result) {
  Json out = Json::object();
  out["uploaded"] = result.uploaded;
  out["accepted"] = result.accepted;
  out["duplicates"] = result.duplicates;
  return out;
}

Result<ContributionResult> contribute_senses(AppState& state) {
  if (!settings_or_defaults(state).contribute_vocabulary) return ContributionResult{};
  const std::scoped_lock one_at_a_time(g_contributing);
  // Taken before the token: a switch in between leaves a database that no longer matches, so
  // the answer of the service is then applied nowhere rather than to another account.
  const DatabaseFile database = TRY(open_database_file(state));
  const auto token = TRY(auth::stored_token(state));
  if (!token) return ContributionResult{};
  std::vector<db::LearnedSense> senses;
  {
    auto db = TRY(lock_database_of(state, database));
    if (!db) return ContributionResult{};
    senses = TRY(db::uncontributed_learned_senses(**db, kBatchSize));
  }
  if (senses.empty()) return ContributionResult{};

  const Json body = request_body(senses);
  const std::int64_t timeout_ms = settings_or_defaults(state).request_timeout_ms;
  const std::string url = TRY(http::api_base_url()) + std::string(kPath);
  const auto reply = TRY(http::post_json_authorized(url, body, *token, timeout_ms));
  if (reply.status == 401 || reply.status == 403) {
    TRY(db::forget_rejected_token(state, database, *token));
    return validation_error("Your session has expired. Please sign in again.");
  }
  if (reply.status < 200 || reply.status > 299) {
    return http::map_status(kServiceLabel, reply.status);
  }
  auto answer = json::parse(reply.body, {.max_bytes = http::kMaxBodyBytes});
  if (!answer) return from_json_error(answer.error().message);
  const auto accepted = count_member(*answer, "accepted");
  const auto duplicates = count_member(*answer, "duplicates");
  if (!accepted || !duplicates) {
    return AppError{ErrorKind::BadResponse, "the contribute response was missing its counts"};
  }

  std::vector<std::int64_t> ids;
  ids.reserve(senses.size());
  for (const auto& sense : senses) ids.push_back(sense.id);
  // The ids are row numbers of the account that sent them; in another account's database they
  // name other senses, which were never sent.
  {
    auto db = TRY(lock_database_of(state, database));
    if (db) TRY(db::mark_sense_contributed(**db, ids));
  }
  return ContributionResult{static_cast<std::int64_t>(senses.size()), *accepted, *duplicates};
}

}  // namespace pavendor::services::community
