#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// Writing JSON one token at a time. A record describes itself once, to a `Sink`; the sink is
// either a `Writer`, which appends the text straight to a string (so that a long answer or a
// backup document is never built as a tree first), or a `TreeWriter`, which builds the value for
// an answer that embeds the record in a larger tree.
namespace pavendor::json {

// How a `Writer` lays out its text.
struct Style {
  // Two spaces per level, every member and element on a line of its own, a colon and a blank
  // between a key and its value, [] and {} for empty lists and objects. Otherwise compact.
  bool pretty = false;
  // A text that is not well-formed UTF-8 is written with each bad sequence as U+FFFD; otherwise
  // it is refused with `UnwritableText`.
  bool replace_bad_utf8 = false;
  // Floating-point numbers as `format_float` writes them ("1e-7"); otherwise as the JSON
  // library's own writer does ("1e-07").
  bool shortest_floats = false;
};

// Command answers: byte for byte what the JSON library's `dump()` gives for the same value.
inline constexpr Style kAnswerStyle{};
// Stored copies (`write_compact`).
inline constexpr Style kStoredStyle{.replace_bad_utf8 = true, .shortest_floats = true};
// The backup document.
inline constexpr Style kDocumentStyle{
    .pretty = true, .replace_bad_utf8 = true, .shortest_floats = true};

// A text that a writer in the refusing style cannot write, with the JSON library's message
// ("[json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xFF").
class UnwritableText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a record writes itself. Members come as `key` followed by one value; elements of a list
// as values alone. The calls must nest as the JSON does.
class Sink {
 public:
  virtual ~Sink() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void string(std::string_view text) = 0;
  // A text whose ill-formed UTF-8 is first made good as `utf8_lossy` does.
  virtual void lossy_string(std::string_view text) = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // A number that is not finite is null.
  virtual void real(double value) = 0;
  // A value already built as a tree.
  virtual void value(const Json& value) = 0;

  void text_member(std::string_view name, std::string_view text);
  void text_member(std::string_view name, const std::string& text) {
    text_member(name, std::string_view(text));
  }
  void text_member(std::string_view name, const char* text) {
    text_member(name, std::string_view(text));
  }
  void text_member(std::string_view name, const std::optional<std::string>& text);
  void integer_member(std::string_view name, std::int64_t value);
  void integer_member(std::string_view name, const std::optional<std::int64_t>& value);
  void boolean_member(std::string_view name, bool value);
  void texts(const std::vector<std::string>& texts);
};

class Writer final : public Sink {
 public:
  explicit Writer(std::string& out, Style style = kAnswerStyle) : m_out(out), m_style(style) {}

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void string(std::string_view text) override;
  void lossy_string(std::string_view text) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void real(double value) override;
  void value(const Json& value) override;

  std::string& out() { return m_out; }

 private:
  // Whatever goes between the previous token and a new value or key.
  void separate();
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t level);
  // Appends the quoted text; false, with nothing appended, when it is not well-formed UTF-8.
  bool quoted(std::string_view text);
  void unwritable(std::string_view text);

  std::string& m_out;
  Style m_style;
  // One entry per open object or list: whether it holds a member or element yet.
  std::vector<char> m_filled;
  bool m_after_key = false;
};

class TreeWriter final : public Sink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void string(std::string_view text) override;
  void lossy_string(std::string_view text) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void real(double value) override;
  void value(const Json& value) override;

  // The value written, once every container is closed.
  Json take() { return std::move(m_root); }
  // How many containers are open, and whether the innermost (an object) has the member.
  std::size_t depth() const { return m_open.size(); }
  bool has_member(std::string_view name) const {
    return !m_open.empty() && m_open.back()->contains(name);
  }

 private:
  // Places a value where the writing stands; answers it, for a container to be filled.
  Json& place(Json value);

  Json m_root;
  std::vector<Json*> m_open;
  std::string m_key;
};

// A list of records, each through the `write_json(Sink&, const T&)` it is written with.
template <class T>
void write_json(Sink& out, const std::vector<T>& records) {
  out.begin_array();
  for (const auto& record : records) write_json(out, record);
  out.end_array();
}

// A record's tree, through the `write_json(Sink&, const T&)` it is written with.
template <class T>
Json tree_of(const T& record) {
  TreeWriter out;
  write_json(out, record);
  return out.take();
}

// A record's text in the given style. `expected_bytes` is room set aside at once: a long text
// then never moves as it grows, and pages of the room it does not use are never touched.
template <class T>
std::string text_of(const T& record, Style style = kAnswerStyle, std::size_t expected_bytes = 0) {
  std::string text;
  text.reserve(expected_bytes);
  Writer out(text, style);
  write_json(out, record);
  return text;
}

}  // namespace pavendor::json
