#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json.hpp"
#include "text.hpp"

namespace pavendor::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence that starts `text` (whose first byte is not
// ASCII), or 0: the sequences the JSON library's own decoder accepts, no more and no fewer.
std::size_t sequence_length(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  const auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < left && text[i] >= low && text[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Whether eight bytes are all ASCII that a JSON string carries as it is: no control character,
// quotation mark or backslash, and no byte of a longer UTF-8 sequence.
bool plain_word(const unsigned char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;
  return ((word & kHighs) | control | has_zero(word ^ ('"' * kOnes)) |
          has_zero(word ^ ('\\' * kOnes))) == 0;
}

// The escape of an ASCII byte that JSON cannot carry as it is; none for any other.
std::string_view short_escape(unsigned char byte) {
  switch (byte) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      return {};
  }
}

}  // namespace

void Sink::text_member(std::string_view name, std::string_view text) {
  key(name);
  string(text);
}

void Sink::text_member(std::string_view name, const std::optional<std::string>& text) {
  key(name);
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void Sink::integer_member(std::string_view name, std::int64_t value) {
  key(name);
  integer(value);
}

void Sink::integer_member(std::string_view name, const std::optional<std::int64_t>& value) {
  key(name);
  if (value) {
    integer(*value);
  } else {
    null();
  }
}

void Sink::boolean_member(std::string_view name, bool value) {
  key(name);
  boolean(value);
}

void Sink::texts(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& text : texts) string(text);
  end_array();
}

void Writer::separate() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_filled.empty()) return;
  if (m_filled.back() != 0) m_out += ',';
  m_filled.back() = 1;
  if (m_style.pretty) newline(m_filled.size());
}

void Writer::newline(std::size_t level) {
  m_out += '\n';
  m_out.append(level * 2, ' ');
}

void Writer::open(char bracket) {
  separate();
  m_out += bracket;
  m_filled.push_back(0);
}

void Writer::close(char bracket) {
  const bool filled = m_filled.back() != 0;
  m_filled.pop_back();
  if (m_style.pretty && filled) newline(m_filled.size());
  m_out += bracket;
}

void Writer::begin_object() {
  open('{');
}

void Writer::end_object() {
  close('}');
}

void Writer::begin_array() {
  open('[');
}

void Writer::end_array() {
  close(']');
}

bool Writer::quoted(std::string_view text) {
  const std::size_t mark = m_out.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  m_out += '"';
  std::size_t plain = 0;  // start of the run not yet appended
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= 8 && plain_word(bytes + i)) {
      i += 8;
      continue;
    }
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      const std::size_t length = sequence_length(bytes + i, size - i);
      if (length == 0) {
        m_out.resize(mark);
        return false;
      }
      i += length;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    m_out.append(text.data() + plain, i - plain);
    if (const auto escape = short_escape(byte); !escape.empty()) {
      m_out += escape;
    } else {
      const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      m_out.append(code, sizeof code);
    }
    plain = ++i;
  }
  m_out.append(text.data() + plain, size - plain);
  m_out += '"';
  return true;
}

void Writer::unwritable(std::string_view text) {
  const Json value = std::string(text);
  if (m_style.replace_bad_utf8) {
    m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  try {
    m_out += value.dump();
  } catch (const Json::exception& error) {
    throw UnwritableText(error.what());
  }
}

void Writer::key(std::string_view name) {
  separate();
  if (!quoted(name)) unwritable(name);
  m_out += m_style.pretty ? ": " : ":";
  m_after_key = true;
}

void Writer::string(std::string_view text) {
  separate();
  if (!quoted(text)) unwritable(text);
}

void Writer::lossy_string(std::string_view text) {
  separate();
  if (quoted(text)) return;
  const std::string lossy = utf8_lossy(text);
  if (!quoted(lossy)) unwritable(lossy);
}

void Writer::null() {
  separate();
  m_out += "null";
}

void Writer::boolean(bool value) {
  separate();
  m_out += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  separate();
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, written.ptr);
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, written.ptr);
}

void Writer::real(double value) {
  separate();
  if (!std::isfinite(value)) {
    m_out += "null";
  } else if (m_style.shortest_floats) {
    m_out += format_float(value);
  } else {
    char buffer[64];
    m_out.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value));
  }
}

void Writer::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key());
        this->value(*it);
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      end_array();
      return;
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      real(value.get<double>());
      return;
    default:
      separate();
      m_out += value.dump();
      return;
  }
}

Json& TreeWriter::place(Json value) {
  if (m_open.empty()) {
    m_root = std::move(value);
    return m_root;
  }
  Json& top = *m_open.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
    return top.back();
  }
  Json& slot = top[m_key];
  slot = std::move(value);
  return slot;
}

void TreeWriter::begin_object() {
  m_open.push_back(&place(Json::object()));
}

void TreeWriter::end_object() {
  m_open.pop_back();
}

void TreeWriter::begin_array() {
  m_open.push_back(&place(Json::array()));
}

void TreeWriter::end_array() {
  m_open.pop_back();
}

void TreeWriter::key(std::string_view name) {
  m_key.assign(name);
}

void TreeWriter::string(std::string_view text) {
  place(Json(std::string(text)));
}

void TreeWriter::lossy_string(std::string_view text) {
  place(is_valid_utf8(text) ? Json(std::string(text)) : Json(utf8_lossy(text)));
}

void TreeWriter::null() {
  place(Json(nullptr));
}

void TreeWriter::boolean(bool value) {
  place(Json(value));
}

void TreeWriter::integer(std::int64_t value) {
  place(Json(value));
}

void TreeWriter::unsigned_integer(std::uint64_t value) {
  place(Json(value));
}

void TreeWriter::real(double value) {
  place(std::isfinite(value) ? Json(value) : Json(nullptr));
}

void TreeWriter::value(const Json& value) {
  place(value);
}

}  // namespace pavendor::json
