#include "json.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "text.hpp"

namespace pavendor::json {
namespace {

// The reader's own messages quote the last token, which may be a whole long string.
constexpr std::size_t kParseMessageChars = 300;

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string without_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return shortened(what, kParseMessageChars);
}

AppError parse_failure(std::string message) {
  return AppError{ErrorKind::BadResponse, std::move(message)};
}

// The text, cut to kQuotedChars, as a JSON string.
std::string json_string_cut(std::string_view text) {
  return Json(shortened(text, kQuotedChars)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Objects with more members than this find a key through a hash index instead of a scan.
constexpr std::size_t kScannedMembers = 16;

// Builds the document from the reader's events. Members are appended to their object, and a
// repeated key is found through a per-object index, so an object of many members costs linear
// time (the ordered object's own insert scans every earlier member).
class Builder {
 public:
  using Sax = nlohmann::json_sax<Json>;

  explicit Builder(const ParseOptions& options) : m_options(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Sax::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Sax::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Sax::number_float_t value, const Sax::string_t&) { return put(Json(value)); }
  bool string(Sax::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Sax::binary_t&) { return fail("the JSON text holds binary data"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Sax::string_t& key) {
    Frame& frame = m_frames.back();
    frame.replaces = find_member(frame, key);
    if (frame.replaces) {
      if (m_options.refuse_duplicate_keys) return fail(duplicate_field(key));
      if (!m_duplicate) m_duplicate = DuplicateKey{path(), key};
    }
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (m_error.empty()) m_error = without_exception_id(error.what());
    return false;
  }

  const std::string& error() const { return m_error; }
  Json take() { return std::move(m_root); }
  std::optional<DuplicateKey> take_duplicate() { return std::move(m_duplicate); }

 private:
  struct Frame {
    Json value;
    // Objects only: the key whose value comes next, and the member it replaces when it was
    // given before.
    std::string key;
    std::optional<std::size_t> replaces;
    std::unordered_map<std::string, std::size_t> index;
  };

  bool fail(std::string message) {
    m_error = std::move(message);
    return false;
  }

  // The position of an earlier member with this key.
  static std::optional<std::size_t> find_member(Frame& frame, const std::string& key) {
    auto& object = frame.value.get_ref<Json::object_t&>();
    if (object.size() <= kScannedMembers) {
      for (std::size_t i = 0; i < object.size(); ++i) {
        if ((object.begin() + static_cast<std::ptrdiff_t>(i))->first == key) return i;
      }
      return std::nullopt;
    }
    if (frame.index.empty()) {
      for (std::size_t i = 0; i < object.size(); ++i) {
        frame.index.emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
      }
    }
    const auto it = frame.index.find(key);
    if (it == frame.index.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < m_frames.size(); ++i) {
      if (m_frames[i].value.is_object()) out.push_back(m_frames[i].key);
    }
    return out;
  }

  bool open(Json value) {
    if (m_frames.size() >= static_cast<std::size_t>(m_options.max_depth)) {
      return fail(
          fmt::format("the JSON text is nested deeper than {} levels", m_options.max_depth));
    }
    m_frames.push_back(Frame{std::move(value), {}, {}, {}});
    return true;
  }

  bool close() {
    Json value = std::move(m_frames.back().value);
    m_frames.pop_back();
    return put(std::move(value));
  }

  bool put(Json value) {
    if (m_frames.empty()) {
      m_root = std::move(value);
      return true;
    }
    Frame& frame = m_frames.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    auto& object = frame.value.get_ref<Json::object_t&>();
    if (frame.replaces) {
      (object.begin() + static_cast<std::ptrdiff_t>(*frame.replaces))->second = std::move(value);
      return true;
    }
    if (!frame.index.empty()) frame.index.emplace(frame.key, object.size());
    object.emplace_back(std::move(frame.key), std::move(value));
    return true;
  }

  const ParseOptions& m_options;
  std::vector<Frame> m_frames;
  Json m_root;
  std::optional<DuplicateKey> m_duplicate;
  std::string m_error;
};

Result<Parsed> parse_with(std::string_view text, const ParseOptions& options) {
  if (text.size() > options.max_bytes) {
    return parse_failure(fmt::format("the JSON text is larger than {} bytes", options.max_bytes));
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return parse_failure("the JSON text starts with a byte-order mark");
  }
  Builder builder(options);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
      return parse_failure(builder.error());
    }
  } catch (const Json::exception& error) {
    return parse_failure(without_exception_id(error.what()));
  }
  return Parsed{builder.take(), builder.take_duplicate()};
}

}  // namespace

Result<Json> parse(std::string_view text, const ParseOptions& options) {
  return std::move(TRY(parse_with(text, options)).value);
}

Result<Parsed> parse_noting_duplicates(std::string_view text, const ParseOptions& options) {
  ParseOptions noting = options;
  noting.refuse_duplicate_keys = false;
  return parse_with(text, noting);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", json_string_cut(value.get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string unknown_variant(std::string_view text, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", shortened(text, kQuotedChars), expected);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", shortened(key, kQuotedChars));
}

AppError reading_error(std::string message) {
  return AppError{ErrorKind::BadResponse, std::move(message)};
}

Result<std::int64_t> to_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      return reading_error(fmt::format("invalid value: integer `{}`, expected i64", number));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return reading_error(invalid_type(value, "i64"));
}

Result<std::vector<std::string>> read_texts(const Json& value) {
  if (!value.is_array()) return reading_error(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return reading_error(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Fields> Fields::of(const Json& value, std::string_view expected) {
  if (!value.is_object()) return reading_error(invalid_type(value, expected));
  return Fields(value);
}

Fields Fields::over(const Positions& positions, const Json* slots, std::uint64_t present) {
  return Fields(positions, slots, present);
}

const Json* Fields::find(std::string_view key) const {
  if (m_positions) {
    const auto position = m_positions->find(key);
    if (position == m_positions->end() || (m_present >> position->second & 1) == 0) return nullptr;
    return m_object + position->second;
  }
  const auto it = m_object->find(key);
  return it == m_object->end() ? nullptr : &*it;
}

Result<const Json*> Fields::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return reading_error(fmt::format("missing field `{}`", key));
  return value;
}

Result<std::string> Fields::text(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_string()) return reading_error(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Fields::opt_text(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return reading_error(invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::int64_t> Fields::integer(std::string_view key) const {
  return to_i64(*TRY(required(key)));
}

Result<std::int64_t> Fields::integer_or(std::string_view key, std::int64_t fallback) const {
  const Json* value = find(key);
  if (!value) return fallback;
  return to_i64(*value);
}

Result<std::optional<std::int64_t>> Fields::opt_integer(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(to_i64(*value)));
}

Result<double> Fields::number(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_number()) return reading_error(invalid_type(*value, "f64"));
  return value->get<double>();
}

Result<bool> Fields::boolean(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_boolean()) return reading_error(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<bool> Fields::boolean_or(std::string_view key, bool fallback) const {
  if (!find(key)) return fallback;
  return boolean(key);
}

Result<std::vector<std::string>> Fields::texts(std::string_view key) const {
  return read_texts(*TRY(required(key)));
}

Result<std::vector<std::string>> Fields::texts_or_empty(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::vector<std::string>();
  return read_texts(*value);
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // to_chars writes the exponent as printf does ("e+16", "e-07"); JSON readers want neither
  // the plus sign nor the padding.
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.starts_with('-');
  if (negative || exponent.starts_with('+')) exponent.erase(0, 1);
  const auto digit = exponent.find_first_not_of('0');
  exponent = digit == std::string::npos ? "0" : exponent.substr(digit);
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

void write_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        write_compact(*it, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += format_float(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace pavendor::json
