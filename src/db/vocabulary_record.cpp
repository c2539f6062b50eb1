/*
 * Converts words, senses, tags and group summaries between records, JSON and database columns. The
 * `write_json` functions also produce the stored text of senses, so what they write must stay
 * readable by the readers here. Reading comes in two strengths: JSON handed in is read strictly
 * and fails on a missing required key or a wrong type, while the column readers turn unreadable
 * stored text into a default or empty value, so that one damaged column does not fail the whole
 * row. Stored senses are read by `SenseEvents` directly from parser events; `read_sense` does the
 * same from a tree.
 */
#include "db/vocabulary_record.hpp"

#include <array>
#include <cmath>
#include <cstdint>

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

// Listed in the enum's order: `status_text` and `parse_status` cast between position and value, so
// inserting a name in one place only would shift the meanings.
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

// The members of a sense, in the order of `SenseKey`.
constexpr std::array<std::string_view, 7> kSenseKeys{
    "partOfSpeech", "definition", "translation", "example", "synonyms", "antonyms", "cefr"};
// `sense_key` casts a position in `kSenseKeys` to this type, so both lists must keep one order.
// `Other` comes last and has no name there; the seven before it each get a bit in a `std::uint8_t`
// mask.
enum class SenseKey : std::uint8_t {
  PartOfSpeech,
  Definition,
  Translation,
  Example,
  Synonyms,
  Antonyms,
  Cefr,
  Other
};

SenseKey sense_key(std::string_view name) {
  for (std::size_t i = 0; i < kSenseKeys.size(); ++i) {
    if (kSenseKeys[i] == name) return static_cast<SenseKey>(i);
  }
  return SenseKey::Other;
}

// The key's bit in a mask of keys met.
std::uint8_t key_bit(SenseKey key) {
  return static_cast<std::uint8_t>(1U << static_cast<unsigned>(key));
}

// Reads a stored list of senses straight from the parser's events into the records, refusing
// exactly what the tree and the strict reader refuse: a document nested deeper than the bound
// or with a key twice in one object (anywhere in it), and any value of a sense's members of
// another type than theirs. Members of other names are passed over whatever they hold.
class SenseEvents final : public json::Events {
 public:
  // Usable only after the whole text has been read: a refusal midway leaves the senses read so
  // far, the last possibly half filled.
  std::vector<Sense> senses;

  bool begin_object() override {
    // The container is opened first, so `depth()` counts it: the outer list is 1, a sense is 2, a
    // member's list is 3. Frames are pushed while skipping too, which keeps the depth bound and
    // the duplicate check working inside skipped members.
    if (!open()) return false;
    if (m_skipping > 0) return ++m_skipping, true;
    if (depth() == 2) {
      senses.emplace_back();
      return true;
    }
    return start_skip_or_refuse();
  }
  bool end_object() override {
    // Both are worked out before `close()`, which pops the frame and lowers the skip count. An
    // object inside a skipped member may lack a definition; a sense may not.
    const bool sense = m_skipping == 0 && depth() == 2;
    const bool complete = (m_frames.back().known & key_bit(SenseKey::Definition)) != 0;
    close();
    return !sense || complete;
  }
  bool begin_array() override {
    if (!open()) return false;
    if (m_skipping > 0) return ++m_skipping, true;
    if (depth() == 1) return true;
    if (depth() == 3 && (m_member == SenseKey::Synonyms || m_member == SenseKey::Antonyms)) {
      // No sense can be added while this list is open, so the pointer into `senses.back()` holds
      // until `end_array` clears it.
      m_list = m_member == SenseKey::Synonyms ? &senses.back().synonyms : &senses.back().antonyms;
      return true;
    }
    return start_skip_or_refuse();
  }
  bool end_array() override {
    m_list = nullptr;
    close();
    return true;
  }
  bool key(std::string_view name) override {
    Frame& frame = m_frames.back();
    const SenseKey known = sense_key(name);
    if (known != SenseKey::Other) {
      // A second "definition" in one object ends the reading; a nested object has its own frame,
      // so it may use the name again.
      if ((frame.known & key_bit(known)) != 0) return false;
      frame.known |= key_bit(known);
    } else {
      for (const auto& other : frame.others) {
        if (other == name) return false;
      }
      frame.others.emplace_back(name);
    }
    // Keys inside a skipped member overwrite this as well. That does not matter: `m_skipping` is
    // tested first, and the next value of the sense comes after a key of its own.
    m_member = known;
    return true;
  }
  bool string(std::string_view text) override {
    if (m_skipping > 0 || (depth() == 2 && m_member == SenseKey::Other)) return true;
    if (m_list) {
      m_list->emplace_back(text);
      return true;
    }
    if (depth() != 2) return false;
    Sense& sense = senses.back();
    switch (m_member) {
      case SenseKey::PartOfSpeech:
        sense.part_of_speech.emplace(text);
        return true;
      case SenseKey::Definition:
        sense.definition.assign(text);
        return true;
      case SenseKey::Translation:
        sense.translation.emplace(text);
        return true;
      case SenseKey::Example:
        sense.example.emplace(text);
        return true;
      case SenseKey::Cefr:
        sense.cefr.emplace(text);
        return true;
      // Synonyms and antonyms end here: a bare string is not accepted for a list.
      default:
        return false;
    }
  }
  // An optional text may be null; nothing else of a sense's may.
  bool null() override {
    if (passed_over()) return true;
    return depth() == 2 &&
           (m_member == SenseKey::PartOfSpeech || m_member == SenseKey::Translation ||
            m_member == SenseKey::Example || m_member == SenseKey::Cefr);
  }
  // No member of a sense holds a boolean or a number, so these are accepted only as part of what
  // is being passed over.
  bool boolean(bool) override { return passed_over(); }
  bool integer(std::int64_t) override { return passed_over(); }
  bool unsigned_integer(std::uint64_t) override { return passed_over(); }
  bool real(double) override { return passed_over(); }

 private:
  // One per open container, arrays included, so the number of frames is the depth.
  struct Frame {
    // Keys met in this object: a sense's own as bits, others by name.
    std::uint8_t known = 0;
    std::vector<std::string> others{};
  };

  std::size_t depth() const { return m_frames.size(); }

  bool open() {
    if (m_frames.size() >= static_cast<std::size_t>(json::kMaxDepth)) return false;
    m_frames.emplace_back();
    return true;
  }
  void close() {
    m_frames.pop_back();
    // Counts skipped containers one by one: for an unknown member holding {"a": [1]} it goes 1, 2,
    // 1, 0, and normal reading resumes at 0.
    if (m_skipping > 0) --m_skipping;
  }
  // A container as the value of another name in a sense is passed over; anywhere else it is
  // the wrong type.
  bool start_skip_or_refuse() {
    // Depth 3 means that the container just opened sits directly in a sense. Scalars under another
    // name need no count; `passed_over` and `string` let them by.
    if (depth() == 3 && m_member == SenseKey::Other) {
      m_skipping = 1;
      return true;
    }
    return false;
  }
  bool passed_over() const {
    return m_skipping > 0 || (depth() == 2 && m_member == SenseKey::Other);
  }

  std::vector<Frame> m_frames;
  // Containers open inside a member being passed over.
  std::size_t m_skipping = 0;
  // The member whose value comes next, in the sense being read.
  SenseKey m_member = SenseKey::Other;
  // The synonyms or antonyms being read.
  std::vector<std::string>* m_list = nullptr;
};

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

// The lenient counterpart of `parse_status`, used for the database column: text that is none of
// the known names reads as `New`, where `parse_status` answers an error.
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
  // Unreadable stored forms count as none; an error of the column read itself is still passed on
  // by the TRY above.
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
  return read_stored_senses(*text).value_or(std::vector<Sense>());
}

std::optional<std::string> ColumnCodec<std::vector<Sense>>::to_column(
    const std::vector<Sense>& senses) {
  // An empty list is stored as no value, and `from_row` reads no value as an empty list, so the
  // round trip holds.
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

// Stored senses are written by this function and read back by `SenseEvents`. A key renamed here
// has to be renamed in `kSenseKeys` and `read_sense` too, or its value would no longer reach the
// record.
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
  // The title belongs to neither column list, so it is written on its own here and read on its own
  // in `read_vocabulary_fields`.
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

// Only the definition is required. `SenseEvents` keeps the same rule in its own code, so a change
// to a member's type or to whether it is required belongs in both.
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

std::optional<std::vector<Sense>> read_stored_senses(std::string_view text) {
  // Oversized text is turned away before any parsing.
  if (text.size() > kMaxStoredBytes) return std::nullopt;
  SenseEvents events;
  const auto end = json::read_stream(text, events);
  if (!end.ok() || *end != json::StreamEnd::Complete) return std::nullopt;
  return std::move(events.senses);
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
  // An absent usage count reads as 0 and is not an error.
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
  // Looked up without `missing`, so a word without "groups" reads with none, while "tags" has to
  // be there.
  if (const Json* v = fields.find("groups")) {
    item.groups = TRY(read_list<VocabularyGroupSummary>(*v, read_group_summary));
  }
  TRY(missing.check());
  return item;
}

Result<VocabularyItem> read_vocabulary_item(std::string_view text) {
  // `kStoredText` applies the 16 MiB bound and the refusal of duplicate keys here as well.
  return read_vocabulary_item(TRY(json::parse(text, kStoredText)));
}

}  // namespace pavendor::db
