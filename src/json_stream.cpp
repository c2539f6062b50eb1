#include "json_stream.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json_tree.hpp"

namespace pavendor::json {
namespace {

// What one read asks of the source; a token longer than this grows the buffer.
constexpr std::size_t kChunkBytes = 64 << 10;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The number of bytes from `data` on, a multiple of eight, that a string takes as they stand: no
// quote, backslash, control character or byte of a multi-byte sequence among them. Eight bytes
// are judged at a time; the byte that stops it is left for the caller to judge alone.
std::size_t plain_run(const char* data, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // A byte below `n` (n at most 0x80) sets its high bit in the result, as does every byte with a
  // high bit of its own; a word without either gives 0.
  const auto below = [](std::uint64_t word, std::uint64_t n) { return (word - kOnes * n) & ~word; };
  std::size_t done = 0;
  while (size - done >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + done, 8);
    const std::uint64_t stops =
        below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) | word;
    if ((stops & kHighs) != 0) break;
    done += 8;
  }
  return done;
}

// The length a well-formed UTF-8 sequence starting with `lead` (not ASCII) has, with the range
// its second byte must fall in; 0 for a byte that starts none.
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Lead lead_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

class Parser {
 public:
  Parser(const ReadMore* more, std::string_view text, Events& events)
      : m_more(more), m_events(events) {
    if (more) {
      m_buffer.resize(kChunkBytes);
      m_data = m_buffer.data();
    } else {
      m_data = text.data();
      m_size = text.size();
      m_ended = true;
    }
  }

  Result<StreamEnd> run();

 private:
  enum class Want : std::uint8_t { Value, ValueOrClose, Key, KeyOrClose, CommaOrClose, Nothing };

  // Reads more of the document, keeping the bytes from `m_mark` on; false at its end or when
  // the source failed.
  bool fill() {
    if (m_ended) return false;
    if (m_mark > 0) {
      std::memmove(m_buffer.data(), m_buffer.data() + m_mark, m_size - m_mark);
      m_offset += m_mark;
      m_pos -= m_mark;
      m_size -= m_mark;
      m_mark = 0;
    }
    // A token longer than the buffer grows it; nothing else does.
    if (m_size == m_buffer.size()) m_buffer.resize(m_buffer.size() * 2);
    m_data = m_buffer.data();
    auto got = (*m_more)(m_buffer.data() + m_size, m_buffer.size() - m_size);
    if (!got.ok()) {
      m_source_error = std::move(got).error();
      m_ended = true;
      return false;
    }
    if (*got == 0) {
      m_ended = true;
      return false;
    }
    m_size += *got;
    return true;
  }

  // At least `count` bytes from `m_pos` on, unless the document ends first.
  bool have(std::size_t count) {
    while (m_size - m_pos < count) {
      if (!fill()) return false;
    }
    return true;
  }

  // The next byte, or -1 at the end; a refill keeps the token from `m_mark` on.
  int peek() {
    if (m_pos == m_size && !fill()) return -1;
    return static_cast<unsigned char>(m_data[m_pos]);
  }

  void skip_space() {
    for (;;) {
      m_mark = m_pos;
      const int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++m_pos;
    }
  }

  AppError fail(std::string_view problem) {
    if (m_source_error) return *m_source_error;
    return AppError{ErrorKind::BadResponse,
                    fmt::format("syntax error at byte {}: {}", m_offset + m_pos, problem)};
  }

  Result<bool> scalar(int c);
  Result<std::string_view> text();
  Status escape();
  Result<bool> number();
  Result<bool> literal(std::string_view word);

  std::string m_buffer;
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_pos = 0;
  // The first byte of the token being read, which a refill keeps.
  std::size_t m_mark = 0;
  // Bytes dropped from the front of the buffer so far.
  std::uint64_t m_offset = 0;
  bool m_ended = false;
  std::optional<AppError> m_source_error;
  const ReadMore* m_more;
  Events& m_events;
  std::string m_scratch;
  bool m_escaped = false;
};

// A string's decoded text, the opening quote already passed. Without an escape it is a view of
// the buffer; with one, of the scratch text.
Result<std::string_view> Parser::text() {
  m_mark = m_pos;
  m_escaped = false;
  for (;;) {
    while (m_pos < m_size) {
      m_pos += plain_run(m_data + m_pos, m_size - m_pos);
      if (m_pos == m_size) break;
      const auto c = static_cast<unsigned char>(m_data[m_pos]);
      if (c == '"') {
        std::string_view out;
        if (m_escaped) {
          m_scratch.append(m_data + m_mark, m_pos - m_mark);
          out = m_scratch;
        } else {
          out = std::string_view(m_data + m_mark, m_pos - m_mark);
        }
        ++m_pos;
        return out;
      }
      if (c == '\\') {
        if (!m_escaped) m_scratch.clear();
        m_escaped = true;
        m_scratch.append(m_data + m_mark, m_pos - m_mark);
        TRY(escape());
        m_mark = m_pos;
        continue;
      }
      if (c < 0x20) return fail("a control character in a string must be escaped");
      if (c < 0x80) {
        ++m_pos;
        continue;
      }
      const Lead lead = lead_of(c);
      if (lead.length == 0) return fail("ill-formed UTF-8 in a string");
      if (!have(lead.length)) return fail("ill-formed UTF-8 in a string");
      const auto* bytes = reinterpret_cast<const unsigned char*>(m_data + m_pos);
      if (bytes[1] < lead.low || bytes[1] > lead.high) return fail("ill-formed UTF-8 in a string");
      for (std::size_t i = 2; i < lead.length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) return fail("ill-formed UTF-8 in a string");
      }
      m_pos += lead.length;
    }
    if (!fill()) return fail("the document ends inside a string");
  }
}

// One escape, from its backslash, decoded onto the scratch text.
Status Parser::escape() {
  const auto hex4 = [&]() -> Result<std::uint32_t> {
    if (!have(4)) return fail("the document ends inside an escape");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(static_cast<unsigned char>(m_data[m_pos + i]));
      if (digit < 0) return fail("\\u must be followed by four hexadecimal digits");
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    m_pos += 4;
    return code;
  };
  if (!have(2)) return fail("the document ends inside an escape");
  const char kind = m_data[m_pos + 1];
  m_pos += 2;
  switch (kind) {
    case '"':
    case '\\':
    case '/':
      m_scratch += kind;
      return {};
    case 'b':
      m_scratch += '\b';
      return {};
    case 'f':
      m_scratch += '\f';
      return {};
    case 'n':
      m_scratch += '\n';
      return {};
    case 'r':
      m_scratch += '\r';
      return {};
    case 't':
      m_scratch += '\t';
      return {};
    case 'u':
      break;
    default:
      return fail("an unknown escape in a string");
  }
  std::uint32_t code = TRY(hex4());
  if (code >= 0xDC00 && code <= 0xDFFF) {
    return fail("a low surrogate must follow a high surrogate");
  }
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (!have(2) || m_data[m_pos] != '\\' || m_data[m_pos + 1] != 'u') {
      return fail("a high surrogate must be followed by a low surrogate");
    }
    m_pos += 2;
    const std::uint32_t low = TRY(hex4());
    if (low < 0xDC00 || low > 0xDFFF) {
      return fail("a high surrogate must be followed by a low surrogate");
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(m_scratch, code);
  return {};
}

// A number from its first character; as the JSON library reads one: an integer that fits
// 64 bits signed (negative) or unsigned, else a finite floating-point number.
Result<bool> Parser::number() {
  m_mark = m_pos;
  const auto digit_at = [&]() {
    const int c = peek();
    return c >= '0' && c <= '9';
  };
  const auto digits = [&]() {
    while (digit_at()) ++m_pos;
  };
  bool whole = true;
  const bool negative = peek() == '-';
  if (negative) ++m_pos;
  if (peek() == '0') {
    ++m_pos;
  } else if (digit_at()) {
    digits();
  } else {
    return fail("a number needs a digit");
  }
  if (peek() == '.') {
    whole = false;
    ++m_pos;
    if (!digit_at()) return fail("a decimal point must be followed by a digit");
    digits();
  }
  if (const int c = peek(); c == 'e' || c == 'E') {
    whole = false;
    ++m_pos;
    if (const int sign = peek(); sign == '+' || sign == '-') ++m_pos;
    if (!digit_at()) return fail("an exponent needs a digit");
    digits();
  }
  const char* first = m_data + m_mark;
  const char* last = m_data + m_pos;
  if (whole) {
    if (negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return m_events.integer(value);
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        return m_events.unsigned_integer(value);
      }
    }
  }
  const std::string token(first, last);
  const double value = std::strtod(token.c_str(), nullptr);
  if (!std::isfinite(value)) return fail("a number too large for any type");
  return m_events.real(value);
}

Result<bool> Parser::literal(std::string_view word) {
  m_mark = m_pos;
  if (!have(word.size()) || std::string_view(m_data + m_pos, word.size()) != word) {
    return fail("an unknown literal");
  }
  m_pos += word.size();
  if (word == "true") return m_events.boolean(true);
  if (word == "false") return m_events.boolean(false);
  return m_events.null();
}

Result<bool> Parser::scalar(int c) {
  switch (c) {
    case '"': {
      ++m_pos;
      return m_events.string(TRY(text()));
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      return fail(c < 0 ? "the document ends where a value belongs" : "a value was expected");
  }
}

Result<StreamEnd> Parser::run() {
  // One entry per open container: true for an object.
  std::vector<bool> open;
  Want want = Want::Value;
  const auto after_value = [&] { return open.empty() ? Want::Nothing : Want::CommaOrClose; };
  for (;;) {
    skip_space();
    const int c = peek();
    switch (want) {
      case Want::ValueOrClose:
        if (c == ']') {
          ++m_pos;
          open.pop_back();
          if (!m_events.end_array()) return StreamEnd::Stopped;
          want = after_value();
          continue;
        }
        [[fallthrough]];
      case Want::Value:
        if (c == '{') {
          ++m_pos;
          if (!m_events.begin_object()) return StreamEnd::Stopped;
          open.push_back(true);
          want = Want::KeyOrClose;
          continue;
        }
        if (c == '[') {
          ++m_pos;
          if (!m_events.begin_array()) return StreamEnd::Stopped;
          open.push_back(false);
          want = Want::ValueOrClose;
          continue;
        }
        if (!TRY(scalar(c))) return StreamEnd::Stopped;
        want = after_value();
        continue;
      case Want::KeyOrClose:
        if (c == '}') {
          ++m_pos;
          open.pop_back();
          if (!m_events.end_object()) return StreamEnd::Stopped;
          want = after_value();
          continue;
        }
        [[fallthrough]];
      case Want::Key: {
        if (c != '"') return fail("a key was expected");
        ++m_pos;
        if (!m_events.key(TRY(text()))) return StreamEnd::Stopped;
        skip_space();
        if (peek() != ':') return fail("a colon must follow a key");
        ++m_pos;
        want = Want::Value;
        continue;
      }
      case Want::CommaOrClose: {
        const bool object = open.back();
        if (c == ',') {
          ++m_pos;
          want = object ? Want::Key : Want::Value;
          continue;
        }
        if (c != (object ? '}' : ']'))
          return fail("a comma or the end of the container was expected");
        ++m_pos;
        open.pop_back();
        if (!(object ? m_events.end_object() : m_events.end_array())) return StreamEnd::Stopped;
        want = after_value();
        continue;
      }
      case Want::Nothing:
        if (c >= 0) return fail("only white space may follow the document");
        if (m_source_error) return *m_source_error;
        return StreamEnd::Complete;
    }
  }
}

// Hands the stream's events to the tree builder.
class TreeEvents final : public Events {
 public:
  explicit TreeEvents(const ParseOptions& options) : m_tree(options) {}

  Json take() { return m_tree.take(); }
  const std::string& problem() const { return m_tree.problem(); }

  bool begin_object() override { return m_tree.open_object(); }
  bool begin_array() override { return m_tree.open_array(); }
  bool end_object() override { return m_tree.close(); }
  bool end_array() override { return m_tree.close(); }
  bool key(std::string_view name) override { return m_tree.key(std::string(name)); }
  bool string(std::string_view text) override { return m_tree.value(Json(std::string(text))); }
  bool null() override { return m_tree.value(Json(nullptr)); }
  bool boolean(bool value) override { return m_tree.value(Json(value)); }
  bool integer(std::int64_t value) override { return m_tree.value(Json(value)); }
  bool unsigned_integer(std::uint64_t value) override { return m_tree.value(Json(value)); }
  bool real(double value) override { return m_tree.value(Json(value)); }

 private:
  TreeBuilder m_tree;
};

}  // namespace

Result<Json> parse_tree(std::string_view text, const ParseOptions& options) {
  if (text.size() > options.max_bytes) {
    return AppError{ErrorKind::BadResponse,
                    fmt::format("the JSON text is larger than {} bytes", options.max_bytes)};
  }
  TreeEvents builder(options);
  if (TRY(read_stream(text, builder)) == StreamEnd::Stopped) {
    return AppError{ErrorKind::BadResponse, builder.problem()};
  }
  return builder.take();
}

Result<StreamEnd> read_stream(const ReadMore& more, Events& events) {
  return Parser(&more, {}, events).run();
}

Result<StreamEnd> read_stream(std::string_view text, Events& events) {
  return Parser(nullptr, text, events).run();
}

}  // namespace pavendor::json
