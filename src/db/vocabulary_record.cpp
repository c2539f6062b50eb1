#include "db/vocabulary_record.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "db/record_json.hpp"
#include "json.hpp"
#include "json_stream.hpp"
#include "json_writer.hpp"

namespace pavendor::db {
namespace {

// Stored copies are small; this bounds what a damaged payload can cost.
constexpr std::size_t kMaxStoredBytes = 16 * 1024 * 1024;

constexpr json::ParseOptions kStoredText{.max_bytes = kMaxStoredBytes,
                                         .refuse_duplicate_keys = true};

constexpr std::array<std::string_view, 4> kStatusNames{"new", "learning", "difficult", "learned"};

Result<VocabularyGroupSummary> read_group_summary(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct VocabularyGroupSummary"));
  MissingKey missing;
  VocabularyGroupSummary group;
  if (const Json* v = missing.find(fields, "id")) group.id = TRY(text_value(*v));
  if (const Json* v = missing.find(fields, "name")) group.name = TRY(text_value(*v));
  TRY(missing.check());
  return group;
}

}  // namespace

std::string_view status_text(VocabularyStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

Result<VocabularyStatus> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return static_cast<VocabularyStatus>(i);
  }
  return json::reading_error(
      json::unknown_variant(text, "one of `new`, `learning`, `difficult`, `learned`"));
}

VocabularyStatus status_from_text(std::string_view text) {
  if (text == "learning") return VocabularyStatus::Learning;
  if (text == "difficult") return VocabularyStatus::Difficult;
  if (text == "learned") return VocabularyStatus::Learned;
  return VocabularyStatus::New;
}

Result<VocabularyStatus> ColumnCodec<VocabularyStatus>::from_row(const RowReader& row,
                                                                 std::string_view name) {
  return status_from_text(TRY(row.text_view(name)));
}

Result<VocabularyStatus> ColumnCodec<VocabularyStatus>::from_json(const Json& value) {
  if (!value.is_string()) {
    return json::reading_error(json::invalid_type(value, "enum VocabularyStatus"));
  }
  return parse_status(value.get_ref<const std::string&>());
}

Result<std::optional<VerbForms>> ColumnCodec<std::optional<VerbForms>>::from_row(
    const RowReader& row, std::string_view name) {
  const auto text = TRY(row.opt_text(name));
  if (!text) return std::optional<VerbForms>();
  auto forms = dictionary::deserialize_verb_forms(std::string_view(*text));
  if (!forms.ok()) return std::optional<VerbForms>();
  return std::optional<VerbForms>(std::move(forms).value());
}

std::optional<std::string> ColumnCodec<std::optional<VerbForms>>::to_column(
    const std::optional<VerbForms>& forms) {
  if (!forms) return std::nullopt;
  std::string text;
  json::write_compact(dictionary::serialize_verb_forms(*forms), text);
  return text;
}

void ColumnCodec<std::optional<VerbForms>>::write(json::Sink& out,
                                                  const std::optional<VerbForms>& forms) {
  if (forms) {
    out.value(dictionary::serialize_verb_forms(*forms));
  } else {
    out.null();
  }
}

Result<std::optional<VerbForms>> ColumnCodec<std::optional<VerbForms>>::from_json(
    const Json& value) {
  if (value.is_null()) return std::optional<VerbForms>();
  return std::optional<VerbForms>(TRY(dictionary::deserialize_verb_forms(value)));
}

Result<std::vector<Sense>> ColumnCodec<std::vector<Sense>>::from_row(const RowReader& row,
                                                                     std::string_view name) {
  const auto text = TRY(row.opt_text(name));
  if (!text) return std::vector<Sense>();
  auto senses = deserialize_senses(std::string_view(*text));
  if (!senses.ok()) return std::vector<Sense>();
  return std::move(senses).value();
}

std::optional<std::string> ColumnCodec<std::vector<Sense>>::to_column(
    const std::vector<Sense>& senses) {
  if (senses.empty()) return std::nullopt;
  std::string text;
  serialize_senses(senses, text);
  return text;
}

void ColumnCodec<std::vector<Sense>>::write(json::Sink& out, const std::vector<Sense>& senses) {
  json::write_json(out, senses);
}

Result<std::vector<Sense>> ColumnCodec<std::vector<Sense>>::from_json(const Json& value) {
  return deserialize_senses(value);
}

void write_json(json::Sink& out, const Sense& sense) {
  out.begin_object();
  out.text_member("partOfSpeech", sense.part_of_speech);
  out.text_member("definition", sense.definition);
  out.text_member("translation", sense.translation);
  out.text_member("example", sense.example);
  out.key("synonyms");
  out.texts(sense.synonyms);
  out.key("antonyms");
  out.texts(sense.antonyms);
  out.text_member("cefr", sense.cefr);
  out.end_object();
}

void write_json(json::Sink& out, const Tag& tag) {
  out.begin_object();
  write_members(out, tag, kTagColumns);
  out.integer_member("usageCount", tag.usage_count);
  out.end_object();
}

void write_json(json::Sink& out, const VocabularyGroupSummary& group) {
  out.begin_object();
  out.text_member("id", group.id);
  out.text_member("name", group.name);
  out.end_object();
}

void write_json(json::Sink& out, const VocabularyItem& item) {
  out.begin_object();
  write_members(out, item, kWordEntryColumns);
  out.text_member("sourceNoteTitle", item.source_note_title);
  write_members(out, item, kWordProgressColumns);
  out.key("tags");
  json::write_json(out, item.tags);
  out.key("groups");
  json::write_json(out, item.groups);
  out.end_object();
}

Json tag_json(const Tag& tag) {
  return json::tree_of(tag);
}

Json vocabulary_item_json(const VocabularyItem& item) {
  return json::tree_of(item);
}

void write_vocabulary_item(const VocabularyItem& item, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  write_json(writer, item);
}

void serialize_sense(const Sense& sense, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  write_json(writer, sense);
}

void serialize_senses(const std::vector<Sense>& senses, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  json::write_json(writer, senses);
}

Result<Sense> read_sense(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Sense"));
  MissingKey missing;
  Sense sense;
  sense.part_of_speech = TRY(fields.opt_text("partOfSpeech"));
  if (const Json* v = missing.find(fields, "definition")) sense.definition = TRY(text_value(*v));
  sense.translation = TRY(fields.opt_text("translation"));
  sense.example = TRY(fields.opt_text("example"));
  sense.synonyms = TRY(fields.texts_or_empty("synonyms"));
  sense.antonyms = TRY(fields.texts_or_empty("antonyms"));
  sense.cefr = TRY(fields.opt_text("cefr"));
  TRY(missing.check());
  return sense;
}

Result<std::vector<Sense>> deserialize_senses(const Json& value) {
  return read_list<Sense>(value, read_sense);
}

Result<std::vector<Sense>> deserialize_senses(std::string_view text) {
  // Every word read from the database reads its senses: the faster reader of the same rules.
  return deserialize_senses(TRY(json::parse_tree(text, kStoredText)));
}

Result<Tag> read_tag(const Json& value) {
  return read_tag_fields(TRY(json::Fields::of(value, "struct Tag")));
}

Result<Tag> read_tag_fields(const json::Fields& fields) {
  MissingKey missing;
  Tag tag;
  TRY(read_json_members(fields, kTagColumns, missing, tag));
  tag.usage_count = TRY(fields.integer_or("usageCount", 0));
  TRY(missing.check());
  return tag;
}

Result<VocabularyItem> read_vocabulary_item(const Json& value) {
  return read_vocabulary_fields(TRY(json::Fields::of(value, "struct VocabularyItem")));
}

Result<VocabularyItem> read_vocabulary_fields(const json::Fields& fields) {
  MissingKey missing;
  VocabularyItem item;
  TRY(read_json_members(fields, kWordEntryColumns, missing, item));
  item.source_note_title = TRY(fields.opt_text("sourceNoteTitle"));
  TRY(read_json_members(fields, kWordProgressColumns, missing, item));
  if (const Json* v = missing.find(fields, "tags")) item.tags = TRY(read_list<Tag>(*v, read_tag));
  if (const Json* v = fields.find("groups")) {
    item.groups = TRY(read_list<VocabularyGroupSummary>(*v, read_group_summary));
  }
  TRY(missing.check());
  return item;
}

Result<VocabularyItem> read_vocabulary_item(std::string_view text) {
  return read_vocabulary_item(TRY(json::parse(text, kStoredText)));
}

}  // namespace pavendor::db
