/*
 * Registers the `speaking_*` commands with the registry, each as a lambda that turns a Call into a
 * Result. The handlers that work on stored sessions read their arguments first, then lock
 * `state.db`, run one database function and serialize its result before the guard goes out of
 * scope. Teacher replies, transcription and assessment take no lock here: they hand the whole
 * AppState to the tutor services. Turns of the live conversation go through log_live_turn, which
 * saves audio to disk and then a row to the database. A failure inside TRY ends the handler early
 * with that error.
 */
#include "db/speaking.hpp"
#include "commands/mod.hpp"
#include "db/settings.hpp"
#include "log.hpp"
#include "services/speaking_recordings.hpp"
#include "services/tutor.hpp"
#include "services/tutor_assessment.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

constexpr std::string_view kSpeakingCommandsTarget = "pavendor_lib::commands::speaking";

// Starts from an explicit array, so an empty list of sessions is answered as `[]` and not as null.
Json session_list_json(const std::vector<db::SpeakingSession>& sessions) {
  Json out = Json::array();
  for (const auto& session : sessions) out.push_back(db::serialize_speaking_session(session));
  return out;
}

// One turn of the live conversation the page holds with the AI service. The recording is
// written before the lock is taken; a recording that cannot be saved only costs the turn its
// audio.
Status log_live_turn(AppState& state, const std::string& session_id, std::string_view role,
                     std::string_view content, const std::optional<std::string>& audio_base64,
                     const std::optional<std::string>& mime_type) {
  // A turn of nothing but whitespace counts as success but leaves no trace: the return comes
  // before both the recording and the row. The caller still gets its normal null answer.
  const auto text = trim_whitespace(content);
  if (text.empty()) return {};
  // Only the exact text "assistant" is stored as the assistant; "user", "Assistant" or "system"
  // all become "user", so the column holds one of two values. The view points at string literals,
  // so it does not depend on `role` staying alive.
  const std::string_view stored_role = role == "assistant" ? "assistant" : "user";

  // Stays empty for a turn without audio and for one whose recording failed, so both are inserted
  // as text-only rows.
  std::optional<std::string> audio_path;
  if (audio_base64 && !trim_whitespace(*audio_base64).empty()) {
    // The WAV default applies only when the MIME type is absent; an empty text sent by the page is
    // passed on as it is.
    auto saved = services::save_recording(state.data_dir, session_id, *audio_base64,
                                          mime_type.value_or("audio/wav"));
    if (saved) {
      audio_path = std::move(saved).value();
    } else {
      // The error is logged and not returned, because the words of the turn are still worth
      // storing without their audio.
      log::warn(kSpeakingCommandsTarget, "could not save the live turn's recording: {}",
                app_error_display(saved.error()));
    }
  }

  // Taken only now so that decoding and writing a possibly large recording does not keep other
  // commands waiting for the database.
  auto db = TRY(state.db.lock());
  TRY(db::insert_speaking_message(*db, session_id, stored_role, text, audio_path));
  return {};
}

}  // namespace

void register_speaking_commands(Registry& registry) {
  registry.blocking("speaking_start_session", "speaking session", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto mode = call.text("mode");
    const auto scenario_id = call.opt_text("scenarioId");
    auto db = TRY(state.db.lock());
    // The JSON is built while `db` still holds the lock, since the guard lives until the lambda
    // returns.
    return db::serialize_speaking_session(TRY(db::start_speaking_session(*db, mode, scenario_id)));
  });
  registry.worker("speaking_list_sessions", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto limit = call.opt_integer("limit");
    auto db = TRY(state.db.lock());
    return session_list_json(TRY(db::list_speaking_sessions(*db, limit)));
  });
  registry.worker("speaking_get_session", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto session_id = call.text("sessionId");
    auto db = TRY(state.db.lock());
    return db::serialize_speaking_detail(TRY(db::load_speaking_session_detail(*db, session_id)));
  });
  registry.worker("speaking_delete_session", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto session_id = call.text("sessionId");
    auto db = TRY(state.db.lock());
    TRY(db::delete_speaking_session(*db, session_id));
    // Null is the success answer of commands that have no data to give back; failures have already
    // left through TRY.
    return Json(nullptr);
  });
  registry.worker("speaking_rename_session", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto session_id = call.text("sessionId");
    const auto title = call.text("title");
    auto db = TRY(state.db.lock());
    TRY(db::rename_speaking_session(*db, session_id, title));
    return Json(nullptr);
  });
  registry.worker("speaking_mark_suggestion_added", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    // Suggestions are addressed by an integer id, unlike sessions, whose ids are texts.
    const auto suggestion_id = call.integer("suggestionId");
    auto db = TRY(state.db.lock());
    TRY(db::mark_suggestion_added(*db, suggestion_id));
    return Json(nullptr);
  });
  registry.worker("speaking_memory_context", [](Call& call) -> Result<Json> {
    return Json(db::learner_memory_context(settings_or_defaults(call.state())));
  });
  registry.worker("speaking_log_turn", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto session_id = call.text("sessionId");
    const auto role = call.text("role");
    const auto content = call.text("content");
    const auto audio_base64 = call.opt_text("audioBase64");
    const auto mime_type = call.opt_text("mimeType");
    // The answer is null whether a row was written or the content was blank, so the page cannot
    // tell the two apart.
    TRY(log_live_turn(state, session_id, role, content, audio_base64, mime_type));
    return Json(nullptr);
  });
  registry.blocking("speaking_send_message", "teacher reply", [](Call& call) -> Result<Json> {
    const auto session_id = call.text("sessionId");
    const auto user_text = call.text("userText");
    const auto audio_base64 = call.opt_text("audioBase64");
    const auto mime_type = call.opt_text("mimeType");
    // No database guard may be held across this call from here: tutor_turn receives the whole
    // state and does its own work with it.
    return services::serialize_speaking_reply(
        TRY(services::tutor_turn(call.state(), session_id, user_text, audio_base64, mime_type)));
  });
  registry.blocking(
      "speaking_transcribe_audio", "transcribe audio", [](Call& call) -> Result<Json> {
        const auto audio_base64 = call.text("audioBase64");
        // The MIME type is required here, whereas the two commands that log or send a turn accept
        // a recording without one.
        const auto mime_type = call.text("mimeType");
        return Json(TRY(services::transcribe_recording(call.state(), audio_base64, mime_type)));
      });
  registry.blocking("speaking_end_session", "speaking assessment", [](Call& call) -> Result<Json> {
    const auto session_id = call.text("sessionId");
    // Answers in the same shape as `speaking_get_session`, so the page can show an ended session
    // with the code that shows a loaded one.
    return db::serialize_speaking_detail(
        TRY(services::end_speaking_session(call.state(), session_id)));
  });
}

}  // namespace pavendor::commands
