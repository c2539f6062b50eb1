#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"

// Reading JSON that comes from outside the process: command bodies, remote answers, stored
// payloads and files. Every such text goes through `parse`, which bounds its size and depth so
// that no input can exhaust memory or the stack. Record readers then use `Fields` to read
// members strictly, with the JSON reader's own wording in their errors.
namespace pavendor::json {

inline constexpr int kMaxDepth = 64;

struct ParseOptions {
  // Texts longer than this are refused before any parsing.
  std::size_t max_bytes = 0;
  // Objects and arrays nested deeper than this are refused.
  int max_depth = kMaxDepth;
  // Refuse a key that occurs twice in one object ("duplicate field `{}`"); otherwise the last
  // one wins.
  bool refuse_duplicate_keys = false;
};

// Parses one JSON document; only white space may follow it. A byte-order mark is refused.
// Errors come back as BadResponse with a lower-case fragment; nothing is logged, callers
// choose the kind and whether to log. Time grows linearly with the text, however many members
// an object has.
Result<Json> parse(std::string_view text, const ParseOptions& options);

// A key given twice in one object: the keys of the objects around it, outermost first (array
// positions are left out), and the key itself.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

struct Parsed {
  Json value;
  // The first key given twice, when any.
  std::optional<DuplicateKey> duplicate;
};

// `parse` with repeated keys accepted (the last value wins, in the first one's place), noting
// the first of them for a caller that reports it in its own words once the whole document is
// known. `refuse_duplicate_keys` is ignored.
Result<Parsed> parse_noting_duplicates(std::string_view text, const ParseOptions& options);

// A value in the JSON reader's words: null, boolean `true`, integer `5`, floating point `2.5`,
// string "x", sequence, map.
std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected);

// Messages quote at most this many characters of an outside text, then "…", so that a long
// value cannot make a long error; `describe` cuts a string so too.
inline constexpr std::size_t kQuotedChars = 100;

// "unknown variant `{text}`, expected {expected}".
std::string unknown_variant(std::string_view text, std::string_view expected);
// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);

// A reading error of a record, in the JSON reader's words.
AppError reading_error(std::string message);

// A JSON integer that fits a signed 64-bit integer; numbers written with a fraction or an
// exponent are refused.
Result<std::int64_t> to_i64(const Json& value);

// The members of one JSON object, read strictly:
//
//   auto fields = TRY(json::Fields::of(value, "struct Sense"));
//   sense.definition = TRY(fields.text("definition"));        // required
//   sense.translation = TRY(fields.opt_text("translation"));  // missing or null: none
//   sense.synonyms = TRY(fields.texts_or_empty("synonyms"));  // missing: []; null refused
//
// Keys match exactly. Members that no getter asks for are ignored. Errors read
// "missing field `{}`" or "invalid type: {}, expected {}".
class Fields {
 public:
  // Each known key of a record and the slot its member is kept in.
  using Positions = std::unordered_map<std::string_view, std::size_t>;

  // Refuses anything but an object with "invalid type: {}, expected {expected}".
  static Result<Fields> of(const Json& value, std::string_view expected);

  // The members of an object read from a stream into slots by key position, rather than into an
  // object: a key outside `positions`, or whose bit of `present` is clear, is missing.
  static Fields over(const Positions& positions, const Json* slots, std::uint64_t present);

  // The member, or null when missing (an explicit null is returned as the null value).
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::int64_t> integer_or(std::string_view key, std::int64_t fallback) const;
  Result<std::optional<std::int64_t>> opt_integer(std::string_view key) const;
  // Any JSON number.
  Result<double> number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<bool> boolean_or(std::string_view key, bool fallback) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::vector<std::string>> texts_or_empty(std::string_view key) const;

  // A required member of any type.
  Result<const Json*> required(std::string_view key) const;

 private:
  explicit Fields(const Json& object) : m_object(&object) {}
  Fields(const Positions& positions, const Json* slots, std::uint64_t present)
      : m_positions(&positions), m_object(slots), m_present(present) {}

  // Set when the members are slots; otherwise `m_object` is the object.
  const Positions* m_positions = nullptr;
  const Json* m_object;
  std::uint64_t m_present = 0;
};

// Reads an array of strings ("invalid type: {}, expected a sequence" / "... a string").
Result<std::vector<std::string>> read_texts(const Json& value);

// The shortest decimal form that reads back to the same number, always with a fraction or an
// exponent: "2.5", "3.0", "1e-7", "1e16". A value that is not finite gives "null".
std::string format_float(double value);

// Appends the compact text of a value (no blanks between tokens), floating-point numbers in
// the form of `format_float`. Ill-formed UTF-8 in a string is written as U+FFFD.
void write_compact(const Json& value, std::string& out);

}  // namespace pavendor::json
