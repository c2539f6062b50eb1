/*
 * Turns the events of a JSON stream into typed backup records, one record at a time. Each key
 * selects a slot of the document or a schema of known keys, values gather in frames until their
 * record closes, and the finished record is read by its table and handed to `BackupRecords`. The
 * header and the settings collect in `BackupHead` meanwhile. An event that answers false stops the
 * stream, and `read_events` then decides which failure the caller gets. `collect_document` uses
 * the same path for a document that is kept whole.
 */
#include "backup/reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json.hpp"

namespace pavendor::backup {

namespace {

// The keys a record reader knows, and for each the shape of its value. A key missing from a
// schema is skipped without being built; a known key may occur once per object. `any` builds
// the value as it stands (a text, a number, a list of texts) for the record reader to judge.
struct Schema {
  // A record's known keys are told apart by one bit each.
  static constexpr std::size_t kMaxKeys = 64;

  bool any = false;
  // Indexed by key position. The same position also numbers the key's bit in `Frame::seen` and its
  // place in the reader's slots, so the three must stay in step.
  std::vector<const Schema*> children;
  // The keys are views: their text must outlive the schema, as literals and the constant column
  // tables do.
  std::unordered_map<std::string_view, std::size_t> positions;

  // Give each name once: a repeated name would keep its first position while `children` still grew
  // by one.
  void add(std::string_view name, const Schema* schema) {
    positions.emplace(name, children.size());
    children.push_back(schema);
  }

  // The known key's value takes the shape of `schema` rather than any.
  void nest(std::string_view name, const Schema* schema) { children[positions.at(name)] = schema; }

  // The key's position among the known keys, or none.
  std::optional<std::size_t> position(std::string_view key) const {
    const auto it = positions.find(key);
    if (it == positions.end()) return std::nullopt;
    return it->second;
  }
};

// The shape of a value nobody looks into here. Whatever is nested in it takes this schema again,
// so the whole value is built.
const Schema kAny{true, {}, {}};

Schema flat(std::initializer_list<std::string_view> names) {
  Schema schema;
  for (const auto name : names) schema.add(name, &kAny);
  return schema;
}

// The keys of a record described by a table of columns.
template <class Columns>
Schema flat_of(const Columns& columns) {
  Schema schema;
  // The fold runs in the order of the table, so the first column gets position 0, the second 1,
  // and so on.
  std::apply([&schema](const auto&... column) { (schema.add(column.key, &kAny), ...); }, columns);
  return schema;
}

// Built at the first call and kept for the life of the program, since frames and parent schemas
// hold plain pointers to it. The other schema functions work the same way.
const Schema& note_schema() {
  static const Schema schema = flat_of(db::kNoteColumns);
  return schema;
}

const Schema& tag_schema() {
  static const Schema schema = [] {
    Schema out = flat_of(db::kTagColumns);
    // Not among the columns, so it is added by hand; otherwise it would be skipped and
    // `db::read_tag_fields` would not see it.
    out.add("usageCount", &kAny);
    return out;
  }();
  return schema;
}

const Schema& vocabulary_schema() {
  // The nested schemas are static too, because the word's schema keeps only their addresses.
  static const Schema verb_forms = flat({"base", "past", "pastParticiple"});
  static const Schema sense = flat(
      {"partOfSpeech", "definition", "translation", "example", "synonyms", "antonyms", "cefr"});
  static const Schema group = flat({"id", "name"});
  static const Schema schema = [] {
    Schema out = flat_of(db::kWordColumns);
    // `nest` looks the key up with `at`, which throws for a key the column table does not have.
    // Renaming these columns therefore means changing these lines as well.
    out.nest("verbForms", &verb_forms);
    // The value is a list, but the schema given is that of one element: an array passes its own
    // schema on to what it holds. The same goes for `tags` and `groups` below.
    out.nest("senses", &sense);
    out.add("sourceNoteTitle", &kAny);
    out.add("tags", &tag_schema());
    out.add("groups", &group);
    // `frame_key` shifts a 64-bit one by the key's position, and a position of 64 or more would
    // make that shift undefined.
    assert(out.children.size() <= Schema::kMaxKeys);
    return out;
  }();
  return schema;
}

const Schema& folder_schema() {
  static const Schema schema = flat_of(kFolderColumns);
  return schema;
}

const Schema& group_schema() {
  static const Schema schema = flat_of(kGroupColumns);
  return schema;
}

const Schema& membership_schema() {
  static const Schema schema = flat_of(kMembershipColumns);
  return schema;
}

const Schema& review_schema() {
  static const Schema schema = flat_of(kReviewHistoryColumns);
  return schema;
}

// The order matters: the first four values index `kRequiredKeys`, and the twelve before `Unknown`
// index the reader's `m_seen`. A new slot goes before `Unknown`, and `m_seen` grows with it.
enum class Slot : std::uint8_t {
  Format,
  Version,
  AppVersion,
  ExportedAt,
  Notes,
  Vocabulary,
  Tags,
  Folders,
  Groups,
  GroupMemberships,
  Settings,
  ReviewHistory,
  Unknown,
};

// The keys every document must have, indexed by their slot.
constexpr std::array<std::string_view, 4> kRequiredKeys{"format", "version", "appVersion",
                                                        "exportedAt"};

// Compares exactly, case included: "Notes" is an unknown key, and its value is skipped.
Slot slot_of(std::string_view key) {
  if (key == "format") return Slot::Format;
  if (key == "version") return Slot::Version;
  if (key == "appVersion") return Slot::AppVersion;
  if (key == "exportedAt") return Slot::ExportedAt;
  if (key == "notes") return Slot::Notes;
  if (key == "vocabulary") return Slot::Vocabulary;
  if (key == "tags") return Slot::Tags;
  if (key == "folders") return Slot::Folders;
  if (key == "groups") return Slot::Groups;
  if (key == "groupMemberships") return Slot::GroupMemberships;
  if (key == "settings") return Slot::Settings;
  if (key == "reviewHistory") return Slot::ReviewHistory;
  return Slot::Unknown;
}

bool is_list(Slot slot) {
  return slot == Slot::Notes || slot == Slot::Vocabulary || slot == Slot::Tags ||
         slot == Slot::Folders || slot == Slot::Groups || slot == Slot::GroupMemberships ||
         slot == Slot::ReviewHistory;
}

// Asked only while a list is being read, so the default case stands for the review history alone.
const Schema& element_schema(Slot slot) {
  switch (slot) {
    case Slot::Notes:
      return note_schema();
    case Slot::Vocabulary:
      return vocabulary_schema();
    case Slot::Tags:
      return tag_schema();
    case Slot::Folders:
      return folder_schema();
    case Slot::Groups:
      return group_schema();
    case Slot::GroupMemberships:
      return membership_schema();
    default:
      return review_schema();
  }
}

// Names the expected type in the message for a list element that is not an object.
std::string_view element_name(Slot slot) {
  switch (slot) {
    case Slot::Notes:
      return "struct Note";
    case Slot::Vocabulary:
      return "struct VocabularyItem";
    case Slot::Tags:
      return "struct Tag";
    case Slot::Folders:
      return "struct BackupVocabularyFolder";
    case Slot::Groups:
      return "struct BackupVocabularyGroup";
    case Slot::GroupMemberships:
      return "struct BackupGroupMembership";
    default:
      return "struct ReviewHistoryEntry";
  }
}

// A state machine over the events. Every event is tested in the same order: a skipped value first,
// then an open record, then a list, the settings and last the document itself. The order counts
// because the outer states stay set while an inner one is active; `m_in_list`, for example, is
// still true inside a record.
class Reader final : public json::Events {
 public:
  Reader(BackupHead& head, BackupRecords& records) : m_head(head), m_records(records) {}

  // Empty when the stop came from a record handler or from the stream itself, not from a check
  // made here.
  const std::string& error() const { return m_error; }
  bool finished() const { return m_finished; }

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool integer(std::int64_t value) override { return scalar(Json(value)); }
  bool unsigned_integer(std::uint64_t value) override { return scalar(Json(value)); }
  bool real(double value) override { return scalar(Json(value)); }
  bool string(std::string_view value) override {
    // A text about to be dropped is not copied. An empty value still goes through `scalar`, which
    // clears the skip flag or counts the list element.
    if (m_skip_depth > 0 || m_skip_next || m_skip_list) return scalar(Json());
    if (!m_frames.empty() && m_frames.back().record) {
      // A record's text goes into its slot, reusing the text the slot kept from the records
      // before: the record reader copies it out once.
      Json& slot = m_slots[m_frames.back().position];
      if (slot.is_string()) {
        slot.get_ref<std::string&>().assign(value);
      } else {
        slot = std::string(value);
      }
      return true;
    }
    return scalar(Json(std::string(value)));
  }

  bool begin_object() override { return start(true); }
  bool begin_array() override { return start(false); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(std::string_view name) override {
    if (m_skip_depth > 0 || m_skip_list) return true;
    if (!m_frames.empty()) return frame_key(name);
    if (m_in_settings) {
      m_setting_key.assign(name);
      return true;
    }
    // A key of the document itself.
    m_slot = slot_of(name);
    if (m_slot == Slot::Unknown) {
      // The flag covers exactly one value: `skipped` clears it at the next event, and follows the
      // nesting if that event opens a container.
      m_skip_next = true;
      return true;
    }
    const auto index = static_cast<std::size_t>(m_slot);
    // A second occurrence is refused rather than merged, so each list begins at most once and a
    // header value cannot be replaced later in the document.
    if (m_seen[index]) return fail(json::duplicate_field(name));
    m_seen[index] = true;
    return true;
  }

 private:
  // One open container, from the record inward. The innermost is last in `m_frames` and receives
  // the values as they complete.
  struct Frame {
    // Stays null in a record's own frame.
    Json value;
    // For an object, the schema of its keys; for an array, the schema its elements take.
    const Schema* schema;
    std::string key;
    // In an object of a record: the schema of the next member's value, its key's position, and
    // the known keys met.
    const Schema* next = nullptr;
    std::size_t position = 0;
    std::uint64_t seen = 0;
    // The record itself: its members go to the reader's slots, not to `value`.
    bool record = false;
  };

  // Returns false so that an event can answer with it directly and thereby stop the stream.
  bool fail(std::string message) {
    m_error = std::move(message);
    return false;
  }

  BackupList list() const {
    switch (m_slot) {
      case Slot::Notes:
        return BackupList::Notes;
      case Slot::Vocabulary:
        return BackupList::Vocabulary;
      case Slot::Tags:
        return BackupList::Tags;
      case Slot::Folders:
        return BackupList::Folders;
      case Slot::Groups:
        return BackupList::Groups;
      case Slot::GroupMemberships:
        return BackupList::GroupMemberships;
      default:
        return BackupList::ReviewHistory;
    }
  }

  // Counts an element of the list being read.
  void count_element() { ++m_head.outline.entries[static_cast<std::size_t>(list())]; }

  // Consumes the event when it belongs to a skipped value; `opens`/`closes` for containers.
  bool skipped(bool opens, bool closes) {
    // For an unknown key holding {"a": [1]}, the object sets the depth to 1, the array raises it
    // to 2, the number leaves it, and the two ends bring it back to 0. The event after that is
    // read normally.
    if (m_skip_depth > 0) {
      if (opens) ++m_skip_depth;
      if (closes) --m_skip_depth;
      return true;
    }
    if (m_skip_next) {
      m_skip_next = false;
      // A plain value needs no depth: clearing the flag has already consumed it.
      if (opens) m_skip_depth = 1;
      return true;
    }
    return false;
  }

  // Reads the innermost frame, so it must be called before the new container's frame is pushed.
  const Schema* child_schema() const {
    const Frame& top = m_frames.back();
    if (!top.record && top.value.is_array()) return top.schema;
    // `next` was set by the key just met. An object of any shape has no known keys, so its members
    // are of any shape too.
    return top.schema->any ? &kAny : top.next;
  }

  bool frame_key(std::string_view name) {
    Frame& top = m_frames.back();
    if (!top.schema->any) {
      const auto position = top.schema->position(name);
      if (!position) {
        m_skip_next = true;
        return true;
      }
      // Position 3, for instance, gives the value 8. The bit marks the key as met, and in a record
      // it also tells `json::Fields` that the slot holds a value of this record.
      const std::uint64_t bit = std::uint64_t{1} << *position;
      if (top.seen & bit) return fail(json::duplicate_field(name));
      top.seen |= bit;
      top.next = top.schema->children[*position];
      top.position = *position;
      // A record's members are found by position, so the name need not be kept.
      if (top.record) return true;
    }
    top.key.assign(name);
    return true;
  }

  // Gives a completed value to the innermost open container. At least one frame must be open.
  void place(Json value) {
    Frame& top = m_frames.back();
    if (top.record) {
      m_slots[top.position] = std::move(value);
    } else if (top.value.is_array()) {
      // Goes straight to the underlying array; elements keep the document's order.
      top.value.get_ref<Json::array_t&>().push_back(std::move(value));
    } else if (top.schema->any) {
      // Outside a record's known keys a repeated key takes the first one's place.
      top.value[top.key] = std::move(value);
    } else {
      // A known key comes once: it is appended without a search.
      top.value.get_ref<Json::object_t&>().emplace_back(std::move(top.key), std::move(value));
    }
  }

  bool scalar(Json value) {
    if (skipped(false, false)) return true;
    if (!m_frames.empty()) {
      place(std::move(value));
      return true;
    }
    // Lists hold only records, so a plain value here is an error, unless the list is unwanted and
    // merely counted.
    if (m_in_list) {
      count_element();
      if (m_skip_list) return true;
      return fail(json::invalid_type(value, element_name(m_slot)));
    }
    if (m_in_settings) {
      if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
      // A setting repeated in the document keeps its last value, unlike the document's own keys,
      // which may not repeat.
      m_head.settings.insert_or_assign(m_setting_key, value.get_ref<const std::string&>());
      return true;
    }
    // The document itself is a plain value rather than an object.
    if (m_depth == 0) return fail(json::invalid_type(value, "struct BackupFile"));
    auto& outline = m_head.outline;
    switch (m_slot) {
      case Slot::Format:
      case Slot::AppVersion:
        if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
        (m_slot == Slot::Format ? outline.format : outline.app_version) =
            value.get_ref<const std::string&>();
        return true;
      case Slot::Version:
        return read_version(value);
      case Slot::ExportedAt: {
        auto number = json::to_i64(value);
        if (!number.ok()) return fail(number.error().message);
        outline.exported_at = *number;
        return true;
      }
      case Slot::Settings:
        return fail(json::invalid_type(value, "a map"));
      default:
        return fail(json::invalid_type(value, "a sequence"));
    }
  }

  bool read_version(const Json& value) {
    // Tested before `is_number_integer`, which holds for unsigned numbers as well. What reaches
    // the second test is a signed number such as -1, and it is refused.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      // 4294967295 still fits; 4294967296 is refused rather than cut down by the cast.
      if (number > std::numeric_limits<std::uint32_t>::max()) {
        return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
      }
      m_head.outline.version = static_cast<std::uint32_t>(number);
      return true;
    }
    if (value.is_number_integer()) {
      return fail(fmt::format("invalid value: integer `{}`, expected u32", value.dump()));
    }
    return fail(json::invalid_type(value, "u32"));
  }

  bool start(bool object) {
    if (skipped(true, false)) return true;
    if (!m_frames.empty()) {
      // Counts only the containers open within the current record, the record included. The limit
      // is tested before the push, so the frames never exceed it.
      if (m_frames.size() >= static_cast<std::size_t>(json::kMaxDepth)) {
        return fail("recursion limit exceeded");
      }
      const Schema* schema = child_schema();
      m_frames.push_back({object ? Json::object() : Json::array(), schema, {}});
      return true;
    }
    // An empty value of the right kind, used only to name what was found in an error message.
    const Json shape = object ? Json::object() : Json::array();
    if (m_in_list) {
      // Comes before the skip, so the outline's counts include the elements of lists the handler
      // does not take.
      count_element();
      if (m_skip_list) {
        m_skip_depth = 1;
        return true;
      }
      if (!object) return fail(json::invalid_type(shape, element_name(m_slot)));
      // A record's members are kept by key position and read from there, without an object.
      const Schema& schema = element_schema(m_slot);
      // The slots are shared by records of all kinds and only grow. Those beyond the current
      // schema, or without a bit in `seen`, may hold remains of earlier records.
      if (m_slots.size() < schema.children.size()) m_slots.resize(schema.children.size());
      m_frames.push_back({Json(), &schema, {}});
      m_frames.back().record = true;
      return true;
    }
    if (m_in_settings) return fail(json::invalid_type(shape, "a string"));
    if (m_depth == 0) {
      if (!object) return fail(json::invalid_type(shape, "struct BackupFile"));
      m_depth = 1;
      return true;
    }
    if (is_list(m_slot) && !object) {
      m_in_list = true;
      // Asked once per list. For a list that is not taken, neither `begin_list` nor `end_list` is
      // called.
      m_skip_list = !m_records.takes(list());
      return m_skip_list || handled(m_records.begin_list(list()));
    }
    if (m_slot == Slot::Settings && object) {
      m_in_settings = true;
      m_head.outline.has_settings = false;
      return true;
    }
    // What is left is a container where the slot wants something else, such as an object under
    // "notes" or an array under "settings".
    switch (m_slot) {
      case Slot::Version:
        return fail(json::invalid_type(shape, "u32"));
      case Slot::ExportedAt:
        return fail(json::invalid_type(shape, "i64"));
      case Slot::Format:
      case Slot::AppVersion:
        return fail(json::invalid_type(shape, "a string"));
      case Slot::Settings:
        return fail(json::invalid_type(shape, "a map"));
      default:
        return fail(json::invalid_type(shape, "a sequence"));
    }
  }

  bool end() {
    if (skipped(false, true)) return true;
    if (!m_frames.empty()) {
      if (m_frames.back().record) {
        // Moved out before the pop, because its schema and its bits are still needed to read the
        // record and to clear the slots.
        const Frame record = std::move(m_frames.back());
        m_frames.pop_back();
        const bool taken =
            take_element(json::Fields::over(record.schema->positions, m_slots.data(), record.seen));
        // The slots are emptied for the next record, but for their texts, whose room the next
        // record's texts take over (a slot counts only while its bit is set).
        for (std::uint64_t seen = record.seen; seen != 0; seen &= seen - 1) {
          // The lowest set bit gives the position, and `seen &= seen - 1` then removes it: 20
          // (binary 10100) yields position 2, then 4, then ends at 0.
          Json& slot = m_slots[static_cast<std::size_t>(__builtin_ctzll(seen))];
          if (!slot.is_string()) slot = Json();
        }
        return taken;
      }
      // The container leaves the stack first, so that `place` finds its parent at the back. There
      // is always a parent, since the record's own frame was handled above.
      Json value = std::move(m_frames.back().value);
      m_frames.pop_back();
      place(std::move(value));
      return true;
    }
    if (m_in_list) {
      m_in_list = false;
      // Clears the flag along with the test, so the next list starts out as wanted until `takes`
      // is asked.
      if (std::exchange(m_skip_list, false)) return true;
      return handled(m_records.end_list(list()));
    }
    if (m_in_settings) {
      m_in_settings = false;
      // An empty settings object counts as having none.
      m_head.outline.has_settings = !m_head.settings.empty();
      return true;
    }
    m_depth = 0;
    // Checked only once the document closes, since keys may come in any order. The first one
    // missing, in this order, is the one reported; lists and settings may be absent.
    for (const auto slot : {Slot::Format, Slot::Version, Slot::AppVersion, Slot::ExportedAt}) {
      if (!m_seen[static_cast<std::size_t>(slot)]) {
        return fail(
            fmt::format("missing field `{}`", kRequiredKeys[static_cast<std::size_t>(slot)]));
      }
    }
    // Set nowhere else, so a document that breaks off early is told apart from a complete one.
    m_finished = true;
    return true;
  }

  // A handler's answer; its failure stops the reading.
  bool handled(Status status) {
    if (status.ok()) return true;
    // The error goes to the records, not to `m_error`, so that it keeps its kind and is not
    // reworded as a problem of the document.
    m_records.stop(std::move(status).error());
    return false;
  }

  // Reads the element of the list being read as described by the record's table.
  template <class T, class Columns>
  auto read_by(const Columns& columns) const {
    // The lambda refers to the table instead of copying it, so the table must outlive the call, as
    // the constant ones do.
    return
        [&columns](const json::Fields& fields) { return db::read_json_record<T>(fields, columns); };
  }

  template <class T, class Read, class Hand>
  bool hand_over(Read&& read, Hand&& hand, const json::Fields& value) {
    // A record that does not fit its table is the document's fault and ends in `fail`; a refusal
    // by the handler goes through `handled`.
    auto record = read(value);
    if (!record.ok()) return fail(std::move(record).error().message);
    return handled(hand(std::move(*record)));
  }

  // `value` looks into `m_slots`, which are reused for the next record, so nothing may keep it
  // after this call.
  bool take_element(const json::Fields& value) {
    auto& records = m_records;
    switch (m_slot) {
      case Slot::Notes:
        return hand_over<db::Note>(
            read_by<db::Note>(db::kNoteColumns),
            [&](db::Note&& note) { return records.note(std::move(note)); }, value);
      case Slot::Vocabulary:
        return hand_over<db::VocabularyItem>(
            db::read_vocabulary_fields,
            [&](db::VocabularyItem&& item) { return records.word(std::move(item)); }, value);
      case Slot::Tags:
        return hand_over<db::Tag>(
            db::read_tag_fields, [&](db::Tag&& tag) { return records.tag(std::move(tag)); }, value);
      case Slot::Folders:
        return hand_over<BackupVocabularyFolder>(
            read_by<BackupVocabularyFolder>(kFolderColumns),
            [&](BackupVocabularyFolder&& folder) { return records.folder(std::move(folder)); },
            value);
      case Slot::Groups:
        return hand_over<BackupVocabularyGroup>(
            read_by<BackupVocabularyGroup>(kGroupColumns),
            [&](BackupVocabularyGroup&& group) { return records.group(std::move(group)); }, value);
      case Slot::GroupMemberships:
        return hand_over<BackupGroupMembership>(
            read_by<BackupGroupMembership>(kMembershipColumns),
            [&](BackupGroupMembership&& membership) {
              return records.membership(std::move(membership));
            },
            value);
      default:
        return hand_over<ReviewHistoryEntry>(
            read_by<ReviewHistoryEntry>(kReviewHistoryColumns),
            [&](ReviewHistoryEntry&& entry) { return records.review_entry(std::move(entry)); },
            value);
    }
  }

  BackupHead& m_head;
  BackupRecords& m_records;
  std::string m_error;
  bool m_finished = false;
  // 1 between the document's opening and closing brace, 0 otherwise; deeper nesting is counted by
  // `m_frames` and `m_skip_depth`.
  int m_depth = 0;
  // Keeps its value through the whole list or settings object, which is how elements know their
  // kind.
  Slot m_slot = Slot::Unknown;
  std::array<bool, 12> m_seen{};
  bool m_skip_next = false;
  std::size_t m_skip_depth = 0;
  bool m_in_list = false;
  // The list being read is not wanted: its elements are skipped whole.
  bool m_skip_list = false;
  bool m_in_settings = false;
  std::string m_setting_key;
  // Empty whenever no record is open.
  std::vector<Frame> m_frames;
  // The members of the record being read, by key position.
  std::vector<Json> m_slots;
};

// Keeps every record, for a document read whole.
class Collector final : public BackupRecords {
 public:
  explicit Collector(BackupFile& file) : m_file(file) {}

  Status note(db::Note&& note) override { return add(m_file.notes, std::move(note)); }
  Status word(db::VocabularyItem&& item) override {
    return add(m_file.vocabulary, std::move(item));
  }
  Status tag(db::Tag&& tag) override { return add(m_file.tags, std::move(tag)); }
  Status folder(BackupVocabularyFolder&& folder) override {
    return add(m_file.folders, std::move(folder));
  }
  Status group(BackupVocabularyGroup&& group) override {
    return add(m_file.groups, std::move(group));
  }
  Status membership(BackupGroupMembership&& membership) override {
    return add(m_file.group_memberships, std::move(membership));
  }
  Status review_entry(ReviewHistoryEntry&& entry) override {
    return add(m_file.review_history, std::move(entry));
  }

 private:
  // Cannot answer with a failure, so a collected document fails only through the reading itself.
  template <class T>
  static Status add(std::vector<T>& list, T&& record) {
    list.push_back(std::move(record));
    return {};
  }

  BackupFile& m_file;
};

// `read` supplies the stream and drives the reader, so that text in memory and text arriving in
// pieces share the same handling of failures.
Result<BackupHead> read_events(const std::function<Result<json::StreamEnd>(json::Events&)>& read,
                               BackupRecords& records) {
  BackupHead head;
  // Starts blank, so that no default can pass for a value the document gave.
  head.outline.format.clear();
  head.outline.version = 0;
  Reader reader(head, records);
  const auto end = read(reader);
  // Comes first: a handler's failure also shows up as a stopped stream with an empty reader error,
  // which the checks below would report as an incomplete document.
  if (records.failure()) return *records.failure();
  if (!end.ok()) {
    // The stream's own words name the problem; a source's failure is its own.
    if (end.error().kind != ErrorKind::BadResponse) return end.error();
    return json::reading_error(end.error().message);
  }
  // Either an event answered false, or the stream ended without the document's closing brace being
  // taken.
  if (*end == json::StreamEnd::Stopped || !reader.finished()) {
    return json::reading_error(reader.error().empty() ? std::string("the document is incomplete")
                                                      : reader.error());
  }
  return head;
}

}  // namespace

Result<BackupHead> read_backup(const json::ReadMore& more, BackupRecords& records) {
  return read_events([&](json::Events& events) { return json::read_stream(more, events); },
                     records);
}

Result<BackupFile> collect_document(
    const std::function<Result<BackupHead>(BackupRecords& records)>& read) {
  // The lists fill during the reading and the header follows from the head afterwards. If the
  // reading fails, `TRY` returns and the partly filled file is dropped.
  BackupFile file;
  Collector collector(file);
  auto head = TRY(read(collector));
  file.format = std::move(head.outline.format);
  file.version = head.outline.version;
  file.app_version = std::move(head.outline.app_version);
  file.exported_at = head.outline.exported_at;
  file.settings = std::move(head.settings);
  return file;
}

Result<BackupFile> parse_backup(std::string_view text) {
  // A backup never starts with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    // Answered before any parsing, with the position written out because no reader has run to
    // supply one.
    return json::reading_error("a byte-order mark is not allowed at line 1 column 1");
  }
  return collect_document([&](BackupRecords& records) {
    return read_events([&](json::Events& events) { return json::read_stream(text, events); },
                       records);
  });
}

}  // namespace pavendor::backup
