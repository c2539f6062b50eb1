#include "db/notes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "json.hpp"

namespace pavendor::commands {
namespace {

// The record decoders: unknown keys are ignored, and null means the same as absent.

template <class T>
T field(Result<T> read, std::string_view key) {
  if (!read) throw DecodeError(fmt::format("{} at key `{}`", read.error().message, key));
  return std::move(read).value();
}

json::Fields fields_of(const Json& value, std::string_view record) {
  auto fields = json::Fields::of(value, record);
  if (!fields) throw DecodeError(fields.error().message);
  return std::move(fields).value();
}

std::optional<std::string> opt_text(const json::Fields& f, std::string_view key) {
  return field(f.opt_text(key), key);
}

std::optional<bool> opt_boolean(const json::Fields& f, std::string_view key) {
  const Json* value = f.find(key);
  if (!value || value->is_null()) return std::nullopt;
  return field(f.boolean(key), key);
}

db::NoteCreate decode_note_create(const Json& value) {
  const auto f = fields_of(value, "struct NoteCreate");
  db::NoteCreate input;
  input.title = opt_text(f, "title");
  input.content_html = opt_text(f, "contentHtml");
  input.content_text = opt_text(f, "contentText");
  input.is_listening = opt_boolean(f, "isListening").value_or(false);
  return input;
}

db::NotePatch decode_note_patch(const Json& value) {
  const auto f = fields_of(value, "struct NotePatch");
  db::NotePatch patch;
  patch.title = opt_text(f, "title");
  patch.content_html = opt_text(f, "contentHtml");
  patch.content_text = opt_text(f, "contentText");
  patch.is_favorite = opt_boolean(f, "isFavorite");
  patch.is_listening = opt_boolean(f, "isListening");
  return patch;
}

// The list row a page goes on after; the row's other keys are ignored like any unknown key.
db::NoteListCursor decode_note_list_cursor(const Json& value) {
  const auto f = fields_of(value, "struct NoteListCursor");
  db::NoteListCursor after;
  after.id = field(f.text("id"), "id");
  after.title = field(f.text("title"), "title");
  after.created_at = field(f.integer("createdAt"), "createdAt");
  after.updated_at = field(f.integer("updatedAt"), "updatedAt");
  return after;
}

db::NoteListQuery decode_note_list_query(const Json& value) {
  const auto f = fields_of(value, "struct NoteListQuery");
  db::NoteListQuery query;
  query.query = opt_text(f, "query");
  if (const auto sort = opt_text(f, "sort")) {
    const auto parsed = db::parse_note_list_sort(*sort);
    if (!parsed) {
      throw DecodeError(json::unknown_variant(
          *sort, "one of `recentlyModified`, `recentlyCreated`, `title` at key `sort`"));
    }
    query.sort = *parsed;
  }
  query.favorites_only = opt_boolean(f, "favoritesOnly").value_or(false);
  query.listening_only = opt_boolean(f, "listeningOnly").value_or(false);
  query.limit = field(f.opt_integer("limit"), "limit");
  if (const Json* after = f.find("after"); after && !after->is_null()) {
    query.after = decode_note_list_cursor(*after);
  }
  return query;
}

}  // namespace

void register_notes_commands(Registry& registry) {
  registry.worker("notes_create", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto input = call.record("input", decode_note_create);
    auto db = TRY(state.db.lock());
    return db::serialize_note(TRY(db::create_note(*db, input)));
  });
  registry.worker("notes_get", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    return db::serialize_note(TRY(db::get_note(*db, id)));
  });
  registry.worker("notes_list", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    const auto query =
        call.opt_record("query", decode_note_list_query).value_or(db::NoteListQuery{});
    std::vector<db::NoteSummary> notes;
    {
      auto db = TRY(state.db.lock());
      notes = TRY(db::list_notes(*db, query));
    }
    // A row holds at most 181 characters of its text.
    return answer_text(notes, notes.size() * 1024);
  });
  registry.worker("notes_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto patch = call.record("patch", decode_note_patch);
    auto db = TRY(state.db.lock());
    return db::serialize_note(TRY(db::update_note(*db, id, patch)));
  });
  registry.worker("notes_save", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto patch = call.record("patch", decode_note_patch);
    const auto day = call.opt_text("day");
    const auto base_updated_at = call.opt_integer("baseUpdatedAt");
    auto db = TRY(state.db.lock());
    return db::serialize_note_save_result(TRY(db::save_note(*db, id, patch, day, base_updated_at)));
  });
  registry.worker("notes_delete", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    TRY(db::delete_note(*db, id));
    return Json(nullptr);
  });
  registry.worker("notes_duplicate", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    return db::serialize_note(TRY(db::duplicate_note(*db, id)));
  });
  registry.worker("notes_set_audio_path", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto path = call.opt_text("path");
    auto db = TRY(state.db.lock());
    return db::serialize_note(TRY(db::set_note_audio_path(*db, id, path)));
  });
}

}  // namespace pavendor::commands
