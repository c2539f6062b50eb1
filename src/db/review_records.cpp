/*
 * Maps the review enums to fixed names and converts the review records to and from JSON. Writers
 * stream members into a `json::Sink` or build a `Json` tree. Readers first check that the value is
 * an object, then convert its members and stop at the first error; apart from the scope reader,
 * they walk the members once and check required keys only after that walk. The scope reader looks
 * keys up by name instead, because `kind` decides which other keys count. Names are written and
 * read through the same arrays, so each array must stay in step with its enum.
 */
#include "db/review_records.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "db/record_json.hpp"
#include "json.hpp"

namespace pavendor::db {
namespace {

// Stored results hold one word and one exercise; this bounds what a damaged row can cost.
constexpr std::size_t kMaxStoredResultBytes = 16 * 1024 * 1024;

// Indexed by the numeric value of `ExerciseType`: entry 2, "fillBlank", stands for
// `ExerciseType::FillBlank`. The strings go into written JSON and are matched when it is read
// back, so renaming one makes results stored earlier unreadable, and moving one changes which
// enumerator it means.
constexpr std::array<std::string_view, 7> kExerciseTypeNames{
    "recognition",        "activeRecall",    "fillBlank",        "translation",
    "sentenceProduction", "contextualUsage", "conversationUsage"};
constexpr std::array<std::string_view, 4> kEvaluationNames{"correct", "acceptable", "minorIssue",
                                                           "incorrect"};
constexpr std::array<std::string_view, 2> kModeNames{"scheduled", "practice"};
constexpr std::array<std::string_view, 3> kOutcomeNames{"learned", "again", "difficult"};
// Indexed by `ReviewScopeKind`. The name is written as the scope's `kind` and decides on reading
// whether `groupId` or `wordIds` must be present.
constexpr std::array<std::string_view, 5> kScopeKindNames{"allDue", "new", "weak", "group",
                                                          "selected"};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  // The wording depends on the count: the two modes give "`scheduled` or `practice`", the three
  // outcomes give "one of `learned`, `again`, `difficult`".
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Compares whole strings exactly and turns the index of the match into the enum value. That holds
// only while the enumerators of `E` count up from 0 in the array's order: "minorIssue" stands at
// index 2 of `kEvaluationNames` and gives `Evaluation::MinorIssue`. Without a match the result is
// none, and the caller decides whether that is an error.
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Fails in two ways with different messages: a value that is not a string is an invalid type and
// quotes `expected`, while a string outside the array is an unknown variant and lists every
// accepted name.
template <class E, std::size_t N>
Result<E> read_enum(const Json& value, const std::array<std::string_view, N>& names,
                    std::string_view expected) {
  if (!value.is_string()) return json::reading_error(json::invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  if (const auto found = find_name<E>(names, text)) return *found;
  return json::reading_error(json::unknown_variant(text, expected_names(names)));
}

// Only a JSON null becomes none. An empty string stays a present, empty text, so the two remain
// distinct after reading.
Result<std::optional<std::string>> optional_text_value(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text_value(value)));
}

// Walks an object's members in their written order, as a streaming reader would: a value of the
// wrong type is reported where it stands, a missing required member only after the walk.
class Members {
 public:
  // The constructor is private, so a `Members` starts here, after the object check that `each` and
  // `find` rely on. `expected` serves only the error message.
  static Result<Members> of(const Json& value, std::string_view expected) {
    if (!value.is_object()) return json::reading_error(json::invalid_type(value, expected));
    return Members(value);
  }

  // Calls `read(key, value)` for every member; it answers false for a key it does not know.
  template <class Read>
  Status each(Read&& read) const {
    // `TRY` leaves the loop at the first failed status, so members after a bad one are not looked
    // at and the error names the earliest problem in the walk.
    for (auto it = m_object->begin(); it != m_object->end(); ++it) TRY(read(it.key(), *it));
    return {};
  }

  // The pointer leads into the JSON object itself and is null when the key is absent. A key whose
  // value is null still gives a pointer, so callers can tell the two cases apart.
  const Json* find(std::string_view key) const {
    const auto it = m_object->find(key);
    return it == m_object->end() ? nullptr : &*it;
  }

 private:
  explicit Members(const Json& object) : m_object(&object) {}
  // Borrowed, not copied: the JSON value given to `of` must outlive this object.
  const Json* m_object;
};

// Notes the first required member that is missing, in the order they are checked.
class Missing {
 public:
  void require(bool present, std::string_view key) {
    // Keeps the first absent key and ignores later ones, so the order of the `require` calls
    // decides which field the error names. An empty `m_key` means that nothing is missing, hence a
    // key passed here must not be empty.
    if (!present && m_key.empty()) m_key = key;
  }
  Status check() const {
    if (m_key.empty()) return {};
    return json::reading_error(fmt::format("missing field `{}`", m_key));
  }

 private:
  // A view without its own storage; the callers pass string literals, which live as long as the
  // program.
  std::string_view m_key;
};

}  // namespace

// The production types leave the switch and share the last return. A new exercise type needs its
// own case here, or it counts as production.
EvidenceSlot evidence_slot(ExerciseType type) {
  switch (type) {
    case ExerciseType::Recognition:
      return EvidenceSlot::Recognition;
    case ExerciseType::ActiveRecall:
    case ExerciseType::FillBlank:
    case ExerciseType::Translation:
      return EvidenceSlot::Recall;
    case ExerciseType::SentenceProduction:
    case ExerciseType::ContextualUsage:
    case ExerciseType::ConversationUsage:
      break;
  }
  return EvidenceSlot::Production;
}

// The value is used as an index without a range check, so it must be one of the declared
// enumerators. The returned view refers to a literal and never expires. The three name functions
// below work the same way.
std::string_view exercise_type_name(ExerciseType type) {
  return kExerciseTypeNames[static_cast<std::size_t>(type)];
}
std::string_view evaluation_name(Evaluation evaluation) {
  return kEvaluationNames[static_cast<std::size_t>(evaluation)];
}
std::string_view review_mode_name(ReviewMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}
std::string_view review_outcome_name(ReviewOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<ExerciseType> exercise_type_from_name(std::string_view text) {
  return find_name<ExerciseType>(kExerciseTypeNames, text);
}
std::optional<Evaluation> parse_evaluation(std::string_view text) {
  return find_name<Evaluation>(kEvaluationNames, text);
}

// Four evaluations fold into three outcomes, so an evaluation cannot be recovered from its
// outcome: both `Correct` and `Acceptable` give `Learned`.
ReviewOutcome outcome_for(Evaluation evaluation) {
  switch (evaluation) {
    case Evaluation::Correct:
    case Evaluation::Acceptable:
      return ReviewOutcome::Learned;
    case Evaluation::MinorIssue:
      return ReviewOutcome::Again;
    case Evaluation::Incorrect:
      break;
  }
  return ReviewOutcome::Difficult;
}

// Only the member that belongs to the kind is written, so a leftover `group_id` in a scope of
// another kind does not reach the output. A scope for all due words is just {"kind":"allDue"}.
// `read_review_scope` demands the same members for the same kinds, which lets a written scope be
// read back.
void write_json(json::Sink& out, const ReviewScope& scope) {
  out.begin_object();
  out.text_member("kind", kScopeKindNames[static_cast<std::size_t>(scope.kind)]);
  if (scope.kind == ReviewScopeKind::Group) out.text_member("groupId", scope.group_id);
  if (scope.kind == ReviewScopeKind::Selected) {
    out.key("wordIds");
    out.texts(scope.word_ids);
  }
  out.end_object();
}

void write_json(json::Sink& out, const ReviewChoice& choice) {
  out.begin_object();
  out.text_member("id", choice.id);
  out.text_member("text", choice.text);
  out.end_object();
}

// The keys match those `read_review_exercise` looks for. That reader requires `choices` and
// `guided`, so both are written even when the list is empty or the flag is false.
void write_json(json::Sink& out, const ReviewExercise& exercise) {
  out.begin_object();
  out.text_member("wordId", exercise.word_id);
  out.text_member("exerciseType", exercise_type_name(exercise.exercise_type));
  out.text_member("prompt", exercise.prompt);
  out.key("choices");
  json::write_json(out, exercise.choices);
  out.text_member("answerPlaceholder", exercise.answer_placeholder);
  out.text_member("hint", exercise.hint);
  out.boolean_member("guided", exercise.guided);
  out.end_object();
}

void write_json(json::Sink& out, const ReviewCard& card) {
  out.begin_object();
  out.key("item");
  write_json(out, card.item);
  out.key("exercise");
  write_json(out, card.exercise);
  out.end_object();
}

void write_json(json::Sink& out, const ReviewSessionPlan& plan) {
  out.begin_object();
  out.text_member("mode", review_mode_name(plan.mode));
  out.key("scope");
  write_json(out, plan.scope);
  out.text_member("scopeLabel", plan.scope_label);
  out.key("items");
  json::write_json(out, plan.items);
  out.key("cards");
  json::write_json(out, plan.cards);
  out.integer_member("dueTotal", plan.due_total);
  out.integer_member("reviewedToday", plan.reviewed_today);
  out.end_object();
}

Json review_exercise_json(const ReviewExercise& exercise) {
  return json::tree_of(exercise);
}

// Writes the form that `read_review_submit_result` reads back, so a key renamed on one side must
// be renamed on the other. Optional values are set to null instead of being left out, which keeps
// the set of keys the same for every result.
Json review_submit_result_json(const ReviewSubmitResult& result) {
  Json out = Json::object();
  out["attemptId"] = result.attempt_id;
  out["item"] = vocabulary_item_json(result.item);
  out["evaluation"] = evaluation_name(result.evaluation);
  out["feedback"] = result.feedback;
  out["correctAnswer"] = optional_text(result.correct_answer);
  // Tests presence, not value: a due time of 0 is written as 0 and only an absent one as null.
  out["nextDueAt"] = result.next_due_at ? Json(*result.next_due_at) : Json(nullptr);
  out["intervalDays"] = result.interval_days;
  out["evidenceChanged"] = result.evidence_changed;
  out["requeue"] = result.requeue;
  out["retryExercise"] =
      result.retry_exercise ? review_exercise_json(*result.retry_exercise) : Json(nullptr);
  return out;
}

Result<ReviewMode> read_review_mode(const Json& value) {
  return read_enum<ReviewMode>(value, kModeNames, "enum ReviewMode");
}
Result<ReviewOutcome> read_review_outcome(const Json& value) {
  return read_enum<ReviewOutcome>(value, kOutcomeNames, "enum ReviewOutcome");
}
Result<ExerciseType> read_exercise_type(const Json& value) {
  return read_enum<ExerciseType>(value, kExerciseTypeNames, "enum ExerciseType");
}
Result<Evaluation> read_evaluation(const Json& value) {
  return read_enum<Evaluation>(value, kEvaluationNames, "enum Evaluation");
}

Result<ReviewScope> read_review_scope(const Json& value) {
  const auto members = TRY(Members::of(value, "internally tagged enum ReviewScope"));
  // `kind` is looked up before anything else, because until it is known there is no telling which
  // other members are needed.
  const Json* kind = members.find("kind");
  if (!kind) return json::reading_error("missing field `kind`");
  // `read_enum` below would refuse a non-string too, but with its own expected text. Checking here
  // first makes the message say "variant identifier".
  if (!kind->is_string()) {
    return json::reading_error(json::invalid_type(*kind, "variant identifier"));
  }
  ReviewScope scope;
  scope.kind =
      TRY(read_enum<ReviewScopeKind>(*kind, kScopeKindNames, "internally tagged enum ReviewScope"));
  // Kinds other than these two need nothing more, so `group_id` and `word_ids` keep their empty
  // defaults even if the object carries those keys.
  if (scope.kind == ReviewScopeKind::Group) {
    const Json* id = members.find("groupId");
    if (!id) return json::reading_error("missing field `groupId`");
    scope.group_id = TRY(text_value(*id));
  } else if (scope.kind == ReviewScopeKind::Selected) {
    const Json* ids = members.find("wordIds");
    if (!ids) return json::reading_error("missing field `wordIds`");
    scope.word_ids = TRY(json::read_texts(*ids));
  }
  return scope;
}

Result<ReviewSessionOptions> read_review_session_options(const Json& value) {
  const auto members = TRY(Members::of(value, "struct ReviewSessionOptions"));
  ReviewSessionOptions options;
  TRY(members.each([&](std::string_view key, const Json& member) -> Status {
    // Comes before the key is looked at, so null means the same as a missing key and the default
    // stays: `Scheduled` for the mode, `AllDue` for the scope. Without it, a null mode would fail
    // in `read_enum` as an invalid type.
    if (member.is_null()) return {};
    if (key == "mode") {
      options.mode = TRY(read_review_mode(member));
    } else if (key == "scope") {
      options.scope = TRY(read_review_scope(member));
    } else if (key == "limit") {
      options.limit = TRY(json::to_i64(member));
    } else if (key == "dayStart") {
      options.day_start = TRY(json::to_i64(member));
    } else if (key == "wordIds") {
      // An empty list is stored as a present, empty list, which differs from the none left by a
      // missing or null key.
      options.word_ids = TRY(json::read_texts(member));
    }
    return {};
  }));
  return options;
}

Result<ReviewChoice> read_review_choice(const Json& value) {
  const auto members = TRY(Members::of(value, "struct ReviewChoice"));
  ReviewChoice choice;
  // The flags record that a key was seen and converted. The fields cannot tell this themselves,
  // since an empty `id` looks like one that was never set.
  bool id = false;
  bool text = false;
  TRY(members.each([&](std::string_view key, const Json& member) -> Status {
    if (key == "id") {
      choice.id = TRY(text_value(member));
      id = true;
    } else if (key == "text") {
      choice.text = TRY(text_value(member));
      text = true;
    }
    return {};
  }));
  Missing missing;
  missing.require(id, "id");
  missing.require(text, "text");
  TRY(missing.check());
  return choice;
}

Result<std::optional<ReviewExercise>> read_review_exercise(const Json& value) {
  if (value.is_null()) return std::optional<ReviewExercise>();
  const auto members = TRY(Members::of(value, "struct ReviewExercise"));
  ReviewExercise exercise;
  // There is no flag for `answerPlaceholder` and `hint`: both may be missing or null and then stay
  // none. The five keys with a flag must be present.
  bool word_id = false;
  bool type = false;
  bool prompt = false;
  bool choices = false;
  bool guided = false;
  TRY(members.each([&](std::string_view key, const Json& member) -> Status {
    if (key == "wordId") {
      exercise.word_id = TRY(text_value(member));
      word_id = true;
    } else if (key == "exerciseType") {
      exercise.exercise_type = TRY(read_exercise_type(member));
      type = true;
    } else if (key == "prompt") {
      exercise.prompt = TRY(text_value(member));
      prompt = true;
    } else if (key == "choices") {
      exercise.choices = TRY(read_list<ReviewChoice>(member, read_review_choice));
      choices = true;
    } else if (key == "answerPlaceholder") {
      exercise.answer_placeholder = TRY(optional_text_value(member));
    } else if (key == "hint") {
      exercise.hint = TRY(optional_text_value(member));
    } else if (key == "guided") {
      exercise.guided = TRY(boolean_value(member));
      guided = true;
    }
    // An unknown key matches no branch and ends here as success, so additional members do not make
    // the record unreadable.
    return {};
  }));
  Missing missing;
  missing.require(word_id, "wordId");
  missing.require(type, "exerciseType");
  missing.require(prompt, "prompt");
  missing.require(choices, "choices");
  missing.require(guided, "guided");
  TRY(missing.check());
  return std::optional<ReviewExercise>(std::move(exercise));
}

// `hintUsed` and `guided` may be left out and then stay false, while the other five keys are
// required. A null is not skipped here as it is in `read_review_session_options`; it goes to the
// member's converter like any other value.
Result<ReviewSubmitInput> read_review_submit_input(const Json& value) {
  const auto members = TRY(Members::of(value, "struct ReviewSubmitInput"));
  ReviewSubmitInput input;
  bool attempt = false;
  bool word = false;
  bool mode = false;
  bool type = false;
  bool answer = false;
  TRY(members.each([&](std::string_view key, const Json& member) -> Status {
    if (key == "attemptId") {
      input.attempt_id = TRY(text_value(member));
      attempt = true;
    } else if (key == "wordId") {
      input.word_id = TRY(text_value(member));
      word = true;
    } else if (key == "mode") {
      input.mode = TRY(read_review_mode(member));
      mode = true;
    } else if (key == "exerciseType") {
      input.exercise_type = TRY(read_exercise_type(member));
      type = true;
    } else if (key == "answer") {
      input.answer = TRY(text_value(member));
      answer = true;
    } else if (key == "hintUsed") {
      input.hint_used = TRY(boolean_value(member));
    } else if (key == "guided") {
      input.guided = TRY(boolean_value(member));
    }
    return {};
  }));
  Missing missing;
  // An object holding only `attemptId`, `wordId` and `mode` is reported as missing `exerciseType`,
  // although `answer` is absent too, because that check comes first.
  missing.require(attempt, "attemptId");
  missing.require(word, "wordId");
  missing.require(mode, "mode");
  missing.require(type, "exerciseType");
  missing.require(answer, "answer");
  TRY(missing.check());
  return input;
}

// `correctAnswer`, `nextDueAt` and `retryExercise` have no flag, so a missing key reads as none,
// just like null. The other seven are required.
Result<ReviewSubmitResult> read_review_submit_result(const Json& value) {
  const auto members = TRY(Members::of(value, "struct ReviewSubmitResult"));
  ReviewSubmitResult result;
  bool attempt = false;
  bool item = false;
  bool evaluation = false;
  bool feedback = false;
  bool interval = false;
  bool changed = false;
  bool requeue = false;
  TRY(members.each([&](std::string_view key, const Json& member) -> Status {
    if (key == "attemptId") {
      result.attempt_id = TRY(text_value(member));
      attempt = true;
    } else if (key == "item") {
      result.item = TRY(read_vocabulary_item(member));
      item = true;
    } else if (key == "evaluation") {
      result.evaluation = TRY(read_evaluation(member));
      evaluation = true;
    } else if (key == "feedback") {
      result.feedback = TRY(text_value(member));
      feedback = true;
    } else if (key == "correctAnswer") {
      result.correct_answer = TRY(optional_text_value(member));
    } else if (key == "nextDueAt") {
      // `next_due_at` starts as none, so a null needs no action; the number conversion is reached
      // only for other values.
      if (!member.is_null()) result.next_due_at = TRY(json::to_i64(member));
    } else if (key == "intervalDays") {
      result.interval_days = TRY(json::to_i64(member));
      interval = true;
    } else if (key == "evidenceChanged") {
      result.evidence_changed = TRY(boolean_value(member));
      changed = true;
    } else if (key == "requeue") {
      result.requeue = TRY(boolean_value(member));
      requeue = true;
    } else if (key == "retryExercise") {
      // Null passes through as none. Any other value must be a complete exercise, and an error
      // inside it fails the whole result.
      result.retry_exercise = TRY(read_review_exercise(member));
    }
    return {};
  }));
  Missing missing;
  missing.require(attempt, "attemptId");
  missing.require(item, "item");
  missing.require(evaluation, "evaluation");
  missing.require(feedback, "feedback");
  missing.require(interval, "intervalDays");
  missing.require(changed, "evidenceChanged");
  missing.require(requeue, "requeue");
  TRY(missing.check());
  return result;
}

// Both parse options act on the raw text, before any record is built: a text over 16 MiB
// (16,777,216 bytes) or with a repeated key is refused. `value` is a `Json`, so the last line
// calls the tree overload above and not this one again. The tree ends with this call, which is
// fine for the result because its fields hold their own strings.
Result<ReviewSubmitResult> read_review_submit_result(std::string_view text) {
  const Json value =
      TRY(json::parse(text, {.max_bytes = kMaxStoredResultBytes, .refuse_duplicate_keys = true}));
  return read_review_submit_result(value);
}

}  // namespace pavendor::db
