/*
 * Decodes the JSON arguments of the vocabulary commands into the database layer's input, patch and
 * filter structs. Each decoder wraps the value in a Members reader, which checks once that it is
 * an object and then fills one struct field per call. Members treats a null member as missing and
 * leaves the target field as it was, so the structs' own defaults show through. The first bad
 * field throws and ends the decoding, so a caller never receives a half-filled struct.
 */
#include "commands/vocabulary_args.hpp"

#include <string_view>

#include "commands/decode_failure.hpp"
#include "commands/mod.hpp"
#include "db/vocabulary_record.hpp"
#include "json.hpp"

namespace pavendor::commands {
namespace {

// Bridges the two error styles: readers return a Result, decoders throw. The failed reader's
// message is passed to fail together with the key, and fail must not return, since the value is
// taken right after it.
template <class T>
T or_fail(std::string_view key, Result<T> read) {
  if (!read.ok()) fail(key, read.error().message);
  return std::move(read).value();
}

// A view over one JSON object that does not own it. The Json passed in has to outlive the reader,
// which holds here because each decoder keeps its reader as a local.
class Members {
 public:
  Members(const Json& value, std::string_view expected) {
    // The check comes before the pointer is stored, so every constructed reader has a non-null
    // m_object. `expected` only words the error message.
    if (!value.is_object()) throw DecodeError(type_mismatch(value, expected));
    m_object = &value;
  }

  // The member, or null when it is missing or null.
  const Json* get(std::string_view key) const {
    const auto it = m_object->find(key);
    if (it == m_object->end() || it->is_null()) return nullptr;
    return &*it;
  }

  // A missing or null key leaves `field` alone, so in a patch null cannot clear a text. An empty
  // string is a value like any other and is stored.
  void text(std::string_view key, std::optional<std::string>& field) const {
    const Json* value = get(key);
    if (!value) return;
    if (!value->is_string()) fail(key, type_mismatch(*value, "a string"));
    field = value->get<std::string>();
  }

  // Shared by the input and patch decoders, so both accept the same key names for these texts.
  void word_texts(db::WordTexts& texts) const {
    text("translation", texts.translation);
    text("definition", texts.definition);
    text("partOfSpeech", texts.part_of_speech);
    text("example", texts.example);
    text("pronunciation", texts.pronunciation);
    text("audioUrl", texts.audio_url);
    text("ukPronunciation", texts.uk_pronunciation);
    text("usPronunciation", texts.us_pronunciation);
    text("ukAudioUrl", texts.uk_audio_url);
    text("usAudioUrl", texts.us_audio_url);
  }

  void texts(std::string_view key, std::optional<std::vector<std::string>>& field) const {
    if (const Json* value = get(key)) field = or_fail(key, json::read_texts(*value));
  }

  void verb_forms(std::optional<db::VerbForms>& field) const {
    if (const Json* value = get("verbForms")) {
      field = or_fail("verbForms", dictionary::deserialize_verb_forms(*value));
    }
  }

  void senses(std::optional<std::vector<db::Sense>>& field) const {
    if (const Json* value = get("senses")) {
      field = or_fail("senses", db::deserialize_senses(*value));
    }
  }

  // Fails in two ways: a value that is not a string is a type mismatch, while a string that
  // parse_status rejects is reported with the parser's own message.
  void status(std::optional<db::VocabularyStatus>& field) const {
    const Json* value = get("status");
    if (!value) return;
    if (!value->is_string()) fail("status", type_mismatch(*value, "enum VocabularyStatus"));
    field = or_fail("status", db::parse_status(value->get_ref<const std::string&>()));
  }

  // Writes to a plain bool, so afterwards "absent" looks the same as the default. That suits the
  // filter's switches but not a patch, which has to know whether the key was sent.
  void flag(std::string_view key, bool& field) const {
    const Json* value = get(key);
    if (!value) return;
    if (!value->is_boolean()) fail(key, type_mismatch(*value, "a boolean"));
    field = value->get<bool>();
  }

  void integer(std::string_view key, std::optional<std::int64_t>& field) const {
    if (const Json* value = get(key)) field = or_fail(key, json::to_i64(*value));
  }

  // Lets a decoder look up a member without the rule of get that null means missing.
  const Json& raw() const { return *m_object; }

 private:
  const Json* m_object = nullptr;
};

}  // namespace

db::VocabularyInput decode_vocabulary_input(const Json& value) {
  const Members m(value, "struct VocabularyInput");
  db::VocabularyInput input;
  const Json* word = m.get("word");
  // Reached for a missing `word` and for a null one alike. An empty string passes this check.
  if (!word) throw DecodeError("missing field `word`");
  if (!word->is_string()) fail("word", type_mismatch(*word, "a string"));
  input.word = word->get<std::string>();
  m.word_texts(input.texts);
  m.verb_forms(input.verb_forms);
  m.senses(input.senses);
  m.text("contextSentence", input.context_sentence);
  m.text("personalNote", input.personal_note);
  m.text("sourceNoteId", input.source_note_id);
  m.status(input.status);
  m.texts("tags", input.tags);
  m.texts("groupIds", input.group_ids);
  // Looks at the raw object because null must be refused here: with get, `"noGroup": null` would
  // pass as absent, but this way it is found, is not a boolean and fails. A missing key keeps the
  // struct's default.
  if (const auto it = m.raw().find("noGroup"); it != m.raw().end()) {
    if (!it->is_boolean()) fail("noGroup", type_mismatch(*it, "a boolean"));
    input.no_group = it->get<bool>();
  }
  return input;
}

db::VocabularyPatch decode_vocabulary_patch(const Json& value) {
  const Members m(value, "struct VocabularyPatch");
  db::VocabularyPatch patch;
  m.text("word", patch.word);
  m.word_texts(patch.texts);
  m.verb_forms(patch.verb_forms);
  m.text("contextSentence", patch.context_sentence);
  m.text("personalNote", patch.personal_note);
  m.status(patch.status);
  // Decoded by hand so that false and absent stay distinct: `false` is assigned, while a missing
  // or null key leaves the patch field untouched.
  if (const Json* flag = m.get("isFavorite")) {
    if (!flag->is_boolean()) fail("isFavorite", type_mismatch(*flag, "a boolean"));
    patch.is_favorite = flag->get<bool>();
  }
  m.senses(patch.senses);
  m.texts("tags", patch.tags);
  m.texts("groupIds", patch.group_ids);
  return patch;
}

db::VocabularyFilter decode_vocabulary_filter(const Json& value) {
  const Members m(value, "struct VocabularyFilter");
  db::VocabularyFilter filter;
  m.text("query", filter.query);
  m.status(filter.status);
  m.flag("favoritesOnly", filter.favorites_only);
  // The reader fills an optional list, so the ids pass through a local one; without the key, the
  // filter keeps its default list.
  std::optional<std::vector<std::string>> tag_ids;
  m.texts("tagIds", tag_ids);
  if (tag_ids) filter.tag_ids = std::move(*tag_ids);
  m.text("sourceNoteId", filter.source_note_id);
  m.flag("dueOnly", filter.due_only);
  m.flag("studyReady", filter.study_ready);
  m.text("groupId", filter.group_id);
  m.flag("ungroupedOnly", filter.ungrouped_only);
  if (const Json* sort = m.get("sort")) {
    if (!sort->is_string()) fail("sort", type_mismatch(*sort, "enum VocabularySort"));
    const auto parsed = db::parse_vocabulary_sort(sort->get_ref<const std::string&>());
    // The message below spells out the accepted names by hand, so a sort order added to
    // parse_vocabulary_sort has to be added there too.
    if (!parsed) {
      fail("sort", json::unknown_variant(sort->get_ref<const std::string&>(),
                                         "one of `recentlyAdded`, `alphabetical`, "
                                         "`recentlyUpdated`, `dueSoonest`"));
    }
    filter.sort = *parsed;
  }
  // Both numbers are stored as sent, with no range check in this decoder.
  m.integer("limit", filter.limit);
  m.integer("offset", filter.offset);
  return filter;
}

}  // namespace pavendor::commands
