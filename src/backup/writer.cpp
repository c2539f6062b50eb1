#include "backup/writer.hpp"

#include <limits>

#include "json.hpp"

namespace pavendor::backup {

namespace {

void write_scalar(const Json& value, std::string& out) {
  if (value.is_number_float()) {
    out += json::format_float(value.get<double>());
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

void newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_pretty(const Json& value, int level, std::string& out) {
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(out, level + 1);
      write_scalar(Json(it.key()), out);
      out += ": ";
      write_pretty(*it, level + 1, out);
    }
    newline(out, level);
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      newline(out, level + 1);
      write_pretty(item, level + 1, out);
    }
    newline(out, level);
    out += ']';
  } else {
    write_scalar(value, out);
  }
}

// One top-level member whose value is a list, each record made into a small JSON value only
// while it is written, so the document never exists as one tree. False once the text has grown
// past `max_bytes`: the rest is not written.
template <class T, class F>
bool write_list(std::string_view key, const std::vector<T>& items, F&& to_json,
                std::uint64_t max_bytes, std::string& out) {
  out += ",";
  newline(out, 1);
  write_scalar(Json(key), out);
  out += ": ";
  if (items.empty()) {
    out += "[]";
    return true;
  }
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    newline(out, 2);
    write_pretty(to_json(item), 2, out);
    if (out.size() > max_bytes) return false;
  }
  newline(out, 1);
  out += ']';
  return true;
}

}  // namespace

Json folder_json(const BackupVocabularyFolder& folder) {
  Json out = Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  out["createdAt"] = folder.created_at;
  out["updatedAt"] = folder.updated_at;
  return out;
}

Json group_json(const BackupVocabularyGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  out["folderId"] = group.folder_id ? Json(*group.folder_id) : Json(nullptr);
  out["createdAt"] = group.created_at;
  out["updatedAt"] = group.updated_at;
  return out;
}

Json membership_json(const BackupGroupMembership& membership) {
  Json out = Json::object();
  out["groupId"] = membership.group_id;
  out["vocabularyId"] = membership.vocabulary_id;
  out["createdAt"] = membership.created_at;
  return out;
}

Json review_entry_json(const ReviewHistoryEntry& entry) {
  const auto opt = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json out = Json::object();
  out["vocabularyId"] = entry.vocabulary_id;
  out["reviewedAt"] = entry.reviewed_at;
  out["outcome"] = entry.outcome;
  out["intervalDays"] = entry.interval_days;
  out["attemptId"] = opt(entry.attempt_id);
  out["mode"] = opt(entry.mode);
  out["exerciseType"] = opt(entry.exercise_type);
  out["evaluation"] = opt(entry.evaluation);
  out["evidenceWeight"] = entry.evidence_weight;
  out["hintUsed"] = entry.hint_used;
  out["guided"] = entry.guided;
  out["answer"] = opt(entry.answer);
  out["feedback"] = opt(entry.feedback);
  out["promptVersion"] = opt(entry.prompt_version);
  out["model"] = opt(entry.model);
  out["resultJson"] = opt(entry.result_json);
  return out;
}

std::string write_backup(const BackupFile& file) {
  return *write_backup_within(file, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> write_backup_within(const BackupFile& file, std::uint64_t max_bytes) {
  std::string out;
  out.reserve(128);
  out += '{';
  newline(out, 1);
  out += "\"format\": ";
  write_scalar(Json(file.format), out);
  out += ',';
  newline(out, 1);
  out += "\"version\": " + std::to_string(file.version) + ",";
  newline(out, 1);
  out += "\"appVersion\": ";
  write_scalar(Json(file.app_version), out);
  out += ',';
  newline(out, 1);
  out += "\"exportedAt\": " + std::to_string(file.exported_at);
  const bool within =
      write_list("notes", file.notes, db::serialize_note, max_bytes, out) &&
      write_list("vocabulary", file.vocabulary, db::vocabulary_item_json, max_bytes, out) &&
      write_list("tags", file.tags, db::tag_json, max_bytes, out) &&
      write_list("folders", file.folders, folder_json, max_bytes, out) &&
      write_list("groups", file.groups, group_json, max_bytes, out) &&
      write_list("groupMemberships", file.group_memberships, membership_json, max_bytes, out);
  if (!within) return std::nullopt;
  out += ',';
  newline(out, 1);
  out += "\"settings\": ";
  Json settings = Json::object();
  for (const auto& [key, value] : file.settings) settings[key] = value;
  write_pretty(settings, 1, out);
  if (!write_list("reviewHistory", file.review_history, review_entry_json, max_bytes, out)) {
    return std::nullopt;
  }
  newline(out, 0);
  out += '}';
  if (out.size() > max_bytes) return std::nullopt;
  return out;
}

}  // namespace pavendor::backup
