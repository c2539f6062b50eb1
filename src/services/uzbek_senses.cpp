#include "services/uzbek_senses.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "db/settings.hpp"
#include "http.hpp"
#include "json.hpp"
#include "services/answer_reading.hpp"
#include "services/auth.hpp"
#include "services/gemini.hpp"
#include "services/offline_dictionary.hpp"
#include "services/translation.hpp"
#include "state.hpp"
#include "text.hpp"

namespace pavendor::dictionary {
namespace {

using services::member;
using services::trimmed_string;

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// Any failure of the dictionary request means no groups, without a log line.
std::vector<GoogleSenseGroup> ask_dictionary_block(std::string_view word, std::int64_t timeout_ms) {
  auto reply = translation::get_google_translate({{"client", "gtx"},
                                                  {"sl", "en"},
                                                  {"tl", "uz"},
                                                  {"dt", "t"},
                                                  {"dt", "bd"},
                                                  {"q", std::string(word)}},
                                                 timeout_ms);
  if (!reply.ok() || !is_success(reply->status)) return {};
  auto answer = json::parse(reply->body, {.max_bytes = http::kMaxBodyBytes});
  if (!answer.ok()) return {};
  return read_google_sense_groups(*answer);
}

struct Candidate {
  std::string text;
  std::string part_of_speech;
};

// The word, then synonyms of its meanings and definitions, each once, at most four in all.
std::vector<Candidate> translate_candidates(std::string_view word, const DictionaryEntry& entry) {
  std::vector<Candidate> candidates;
  std::unordered_set<std::string> seen;
  const std::string_view trimmed = trim_whitespace(word);
  if (!trimmed.empty() && seen.insert(to_lower(trimmed)).second) {
    candidates.push_back(
        {std::string(trimmed), entry.meanings.empty()
                                   ? std::string()
                                   : part_of_speech_name(entry.meanings.front().part_of_speech)});
  }
  const std::string word_lower = ascii_lower(trimmed);
  const auto take = [&](const std::string& synonym, std::string_view part_of_speech) {
    const std::string_view text = trim_whitespace(synonym);
    if (text.empty() || ascii_lower(text) == word_lower) return;
    if (!seen.insert(to_lower(text)).second) return;
    candidates.push_back({std::string(text), part_of_speech_name(part_of_speech)});
  };
  for (const Meaning& meaning : entry.meanings) {
    for (const auto& synonym : meaning.synonyms) {
      if (candidates.size() == kMaxTranslateCandidates) return candidates;
      take(synonym, meaning.part_of_speech);
    }
    for (const Definition& definition : meaning.definitions) {
      for (const auto& synonym : definition.synonyms) {
        if (candidates.size() == kMaxTranslateCandidates) return candidates;
        take(synonym, meaning.part_of_speech);
      }
    }
  }
  return candidates;
}

std::vector<db::LearnedPair> translate_one_by_one(std::string_view word,
                                                  const DictionaryEntry& entry,
                                                  std::int64_t timeout_ms) {
  std::vector<db::LearnedPair> pairs;
  std::unordered_set<std::string> glosses;
  for (const Candidate& candidate : translate_candidates(word, entry)) {
    auto reply = translation::get_google_translate(
        {{"client", "gtx"}, {"sl", "en"}, {"tl", "uz"}, {"dt", "t"}, {"q", candidate.text}},
        timeout_ms);
    if (!reply.ok() || !is_success(reply->status)) continue;
    auto text = translation::parse_google_translation(reply->body);
    if (!text.ok()) continue;
    const std::string_view gloss = trim_whitespace(*text);
    if (gloss.empty() || !glosses.insert(comparison_form(gloss)).second) continue;
    pairs.push_back({candidate.part_of_speech, std::string(gloss)});
  }
  return pairs;
}

Result<std::vector<UzbekSense>> ask_community(std::string_view url, std::string_view word,
                                              std::string_view token, std::int64_t timeout_ms) {
  const Json body = {{"word", word}};
  const auto reply = TRY(http::post_json_authorized(url, body, token, timeout_ms));
  if (!is_success(reply.status)) return http::map_status(kCommunityLabel, reply.status);
  return read_community_answer(reply.body, word);
}

}  // namespace

std::vector<GoogleSenseGroup> read_google_sense_groups(const Json& answer) {
  std::vector<GoogleSenseGroup> groups;
  if (!answer.is_array() || answer.size() < 2 || !answer[1].is_array()) return groups;
  for (const Json& element : answer[1]) {
    GoogleSenseGroup group;
    if (element.is_array() && !element.empty() && element[0].is_string()) {
      group.part_of_speech = std::string(trim_whitespace(element[0].get_ref<const std::string&>()));
    }
    if (element.is_array() && element.size() >= 2 && element[1].is_array()) {
      for (const Json& gloss : element[1]) {
        if (auto text = trimmed_string(gloss)) group.glosses.push_back(std::move(*text));
      }
    }
    if (!group.glosses.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<db::LearnedPair> flatten_google_senses(const std::vector<GoogleSenseGroup>& groups) {
  std::vector<db::LearnedPair> pairs;
  for (const auto& group : groups) {
    const std::string part_of_speech = part_of_speech_name(group.part_of_speech);
    for (const auto& gloss : group.glosses) pairs.push_back({part_of_speech, gloss});
  }
  return pairs;
}

void uzbek_senses_from_translate_endpoint(AppState& state, std::string_view word,
                                          const DictionaryEntry& entry, std::int64_t timeout_ms) {
  if (entry.uzbek_senses.size() > kMaxSensesBeforeTranslate) return;
  auto pairs = flatten_google_senses(ask_dictionary_block(word, timeout_ms));
  if (pairs.empty()) pairs = translate_one_by_one(word, entry, timeout_ms);
  if (pairs.empty()) return;
  // A failed store is logged by the database layer; the lookup goes on without these senses.
  (void)db::remember_learned_senses(state, word, pairs);
}

std::vector<UzbekSense> parse_community_senses(const Json& senses) {
  std::vector<UzbekSense> out;
  if (!senses.is_array()) return out;
  for (const Json& item : senses) {
    const Json* uzbek = member(item, "uzbek");
    auto translation = uzbek == nullptr ? std::nullopt : trimmed_string(*uzbek);
    if (!translation) continue;
    UzbekSense sense;
    if (const Json* part = member(item, "part_of_speech"); part && part->is_string()) {
      sense.part_of_speech = std::string(trim_whitespace(part->get_ref<const std::string&>()));
    }
    sense.translation = std::move(*translation);
    if (const Json* example = member(item, "example")) {
      if (auto text = trimmed_string(*example)) sense.examples.push_back(std::move(*text));
    }
    sense.community = true;
    if (const Json* contributors = member(item, "contributors")) {
      if (auto count = json::to_i64(*contributors); count.ok()) sense.contributors = *count;
    }
    out.push_back(std::move(sense));
  }
  return out;
}

Result<std::vector<UzbekSense>> read_community_answer(std::string_view body,
                                                      std::string_view word) {
  auto parsed = json::parse(body, {.max_bytes = http::kMaxBodyBytes});
  if (!parsed) return from_json_error(services::parse_failure_reason(parsed.error().message));
  const Json* entries = member(*parsed, "entries");
  if (entries == nullptr || !entries->is_object()) {
    return AppError{ErrorKind::BadResponse, "the enrich response carried no entries map"};
  }
  const std::string key = to_lower(trim_whitespace(word));
  const Json* senses = member(*entries, key);
  if (senses == nullptr && entries->size() == 1) senses = &entries->begin().value();
  if (senses == nullptr || !senses->is_array()) return std::vector<UzbekSense>();
  return parse_community_senses(*senses);
}

void community_senses(AppState& state, std::string_view word, DictionaryEntry& entry,
                      std::int64_t timeout_ms) {
  if (entry.uzbek_senses.size() > kMaxSensesBeforeCommunity) return;
  if (!settings_or_defaults(state).contribute_vocabulary) return;
  const auto token = services::auth::stored_token(state);
  if (!token.ok() || !*token) return;
  auto base = http::api_base_url();
  if (!base.ok()) return;

  // A learner offline or out of the community service is ordinary: a failure adds nothing and
  // is not reported.
  auto senses =
      ask_community(fmt::format("{}{}", *base, kCommunityEnrichPath), word, **token, timeout_ms);
  if (!senses.ok()) return;

  std::unordered_set<std::string> seen;
  for (const auto& sense : entry.uzbek_senses) seen.insert(comparison_form(sense.translation));
  for (auto& sense : *senses) {
    if (entry.uzbek_senses.size() >= db::kMaxUzbekSenses) break;
    if (!seen.insert(comparison_form(sense.translation)).second) continue;
    entry.uzbek_senses.push_back(std::move(sense));
  }
}

}  // namespace pavendor::dictionary
