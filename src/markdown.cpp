#include "markdown.hpp"

#include <cstdint>
#include <vector>

#include "text.hpp"

namespace pavendor {
namespace {

constexpr std::size_t kInlineChars = 20'000;

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_blank(std::string_view text) {
  return trim_whitespace(text).empty();
}

// The first `marker` at or after `from` that stands outside a tag. Inline HTML here is escaped
// text plus tags written by the conversion itself, so every "<" opens a tag that ends at the
// next ">".
std::size_t find_marker(std::string_view html, std::string_view marker, std::size_t from) {
  std::size_t i = from;
  while (i < html.size()) {
    if (html[i] == '<') {
      const std::size_t gt = html.find('>', i);
      if (gt == std::string_view::npos) return std::string_view::npos;
      i = gt + 1;
      continue;
    }
    if (html.substr(i, marker.size()) == marker) return i;
    ++i;
  }
  return std::string_view::npos;
}

std::string convert_links(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t open = html.find('[', i);
    if (open == std::string_view::npos) break;
    const std::size_t middle = html.find("](", open + 1);
    // Without a "](" or a ")" after this "[", no later "[" can find them either: the rest
    // stays as it is. Stopping here keeps a line full of brackets linear.
    if (middle == std::string_view::npos) break;
    const std::size_t close = html.find(')', middle + 2);
    if (close == std::string_view::npos) break;

    const std::string_view label = html.substr(open + 1, middle - open - 1);
    const std::string_view target = html.substr(middle + 2, close - middle - 2);
    out.append(html.substr(i, open - i));
    // The target is escaped text, where every "&" starts an entity of escape_html: decoding
    // gives it back as typed.
    if (const auto url = safe_link_url(decode_entities(target))) {
      out.append("<a href=\"").append(*url).append("\">").append(label).append("</a>");
    } else {
      out.append(label);
    }
    i = close + 1;
  }
  out.append(html.substr(i));
  return out;
}

std::string_view tag_name(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '>') ++end;
  return tag.substr(0, end);
}

// The marks are paired one kind at a time, so a pair of one kind can enclose only half of an
// element made by an earlier step ("**a *b** c*"). Such crossings are resolved the way an HTML
// reader does: an element closed while marks opened inside it are still open ends those marks
// and opens them again after it; a closing tag with nothing to close is dropped; whatever is
// still open at the end is closed. Output that is already well nested passes unchanged.
std::string nest_inline_tags(std::string_view html) {
  if (html.find('<') == std::string_view::npos) return std::string(html);
  struct Open {
    std::string_view name;
    std::string_view tag;  // the whole opening tag, to open it again
  };
  std::vector<Open> open;
  std::string out;
  out.reserve(html.size() + 16);
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    const std::size_t gt = html.find('>', lt);
    const std::size_t end = gt == std::string_view::npos ? html.size() : gt + 1;
    const std::string_view tag = html.substr(lt, end - lt);
    i = end;
    if (tag.size() < 2 || tag[1] != '/') {
      open.push_back({tag_name(tag.substr(1)), tag});
      out.append(tag);
      continue;
    }
    const std::string_view name = tag_name(tag.substr(2));
    std::size_t at = open.size();
    while (at > 0 && open[at - 1].name != name) --at;
    if (at == 0) continue;
    for (std::size_t k = open.size(); k > at; --k) {
      out.append("</").append(open[k - 1].name).append(">");
    }
    out.append(tag);
    for (std::size_t k = at; k < open.size(); ++k) out.append(open[k].tag);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(at - 1));
  }
  for (std::size_t k = open.size(); k > 0; --k) {
    out.append("</").append(open[k - 1].name).append(">");
  }
  return out;
}

struct BlockState {
  std::string out;
  std::vector<std::string_view> pending;  // paragraph lines as split
  std::string_view list;                  // "", "ul" or "ol"
  std::optional<std::string> code;
};

void flush_paragraph(BlockState& state) {
  if (state.pending.empty()) return;
  state.out.append("<p>");
  for (std::size_t i = 0; i < state.pending.size(); ++i) {
    if (i > 0) {
      const std::string_view previous = state.pending[i - 1];
      state.out.append(previous.size() >= 2 && previous.ends_with("  ") ? "<br>" : " ");
    }
    state.out.append(markdown_inline(trim_end(state.pending[i])));
  }
  state.out.append("</p>");
  state.pending.clear();
}

void close_list(BlockState& state) {
  if (state.list.empty()) return;
  state.out.append("</").append(state.list).append(">");
  state.list = {};
}

void write_code(BlockState& state) {
  state.out.append("<pre><code>")
      .append(escape_html(trim_end(*state.code)))
      .append("</code></pre>");
  state.code.reset();
}

bool is_fence(std::string_view trimmed) {
  return trimmed.starts_with("```") || trimmed.starts_with("~~~");
}

// The level of a heading line and the offset of its text, or nothing.
std::optional<std::pair<int, std::size_t>> heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') {
    return std::nullopt;
  }
  return std::pair{static_cast<int>(std::min<std::size_t>(hashes, 3)), hashes + 1};
}

// The list kind and item text of a list line, or nothing.
std::optional<std::pair<std::string_view, std::string_view>> list_item(std::string_view line) {
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) {
    return std::pair{std::string_view("ul"), trim_whitespace(line.substr(2))};
  }
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view rest = line.substr(digits);
  if (rest.starts_with(". ") || rest.starts_with(") ")) {
    return std::pair{std::string_view("ol"), trim_whitespace(rest.substr(2))};
  }
  return std::nullopt;
}

void convert_line(BlockState& state, std::string_view line) {
  const std::string_view trimmed = trim_whitespace(line);
  if (state.code) {
    if (is_fence(trimmed)) {
      write_code(state);
    } else {
      state.code->append(line).push_back('\n');
    }
    return;
  }
  if (trimmed.size() >= 3 && is_fence(trimmed)) {
    flush_paragraph(state);
    close_list(state);
    state.code.emplace();
    return;
  }
  if (trimmed == "---" || trimmed == "***" || trimmed == "___") {
    flush_paragraph(state);
    close_list(state);
    state.out.append("<hr>");
    return;
  }
  if (trimmed.empty()) {
    flush_paragraph(state);
    close_list(state);
    return;
  }
  if (const auto head = heading(trimmed)) {
    flush_paragraph(state);
    close_list(state);
    const char level = static_cast<char>('0' + head->first);
    state.out.append("<h").push_back(level);
    state.out.append(">").append(markdown_inline(trim_whitespace(trimmed.substr(head->second))));
    state.out.append("</h").push_back(level);
    state.out.push_back('>');
    return;
  }
  if (trimmed.starts_with('>')) {
    const std::size_t skip = trimmed.starts_with("> ") ? 2 : 1;
    flush_paragraph(state);
    close_list(state);
    state.out.append("<blockquote><p>")
        .append(markdown_inline(trim_whitespace(trimmed.substr(skip))))
        .append("</p></blockquote>");
    return;
  }
  if (const auto item = list_item(trimmed)) {
    flush_paragraph(state);
    if (state.list != item->first) {
      close_list(state);
      state.list = item->first;
      state.out.append("<").append(state.list).append(">");
    }
    state.out.append("<li><p>").append(markdown_inline(item->second)).append("</p></li>");
    return;
  }
  close_list(state);
  state.pending.push_back(line);
}

// The open elements of the Markdown writer, with what the block writer asks of them kept
// up to date on every push, so a deep stack never costs more than a shallow one.
class OpenElements {
 public:
  struct Entry {
    std::string text;  // the element name, or "a:" and a link's target
    int pres = 0;      // "pre" elements at or below this one
    int quotes = 0;    // "blockquote" elements at or below this one
    int heading = 0;   // level of the innermost heading at or below, 0 for none
    char list = 0;     // 'u' or 'o' for the innermost list at or below, 0 for none
  };

  void push(std::string text) {
    Entry entry = m_entries.empty() ? Entry{} : m_entries.back();
    if (text == "pre") ++entry.pres;
    if (text == "blockquote") ++entry.quotes;
    if (text.size() == 2 && text[0] == 'h' && is_digit(text[1])) entry.heading = text[1] - '0';
    if (text == "ul") entry.list = 'u';
    if (text == "ol") entry.list = 'o';
    entry.text = std::move(text);
    m_entries.push_back(std::move(entry));
  }

  std::optional<std::string> pop() {
    if (m_entries.empty()) return std::nullopt;
    std::string text = std::move(m_entries.back().text);
    m_entries.pop_back();
    return text;
  }

  const Entry& innermost() const {
    static const Entry kNone{};
    return m_entries.empty() ? kNone : m_entries.back();
  }

 private:
  std::vector<Entry> m_entries;
};

struct MarkdownWriter {
  std::string out;
  std::string block;
  OpenElements open;
  std::vector<std::int64_t> counters;
};

void write_markdown_block(MarkdownWriter& writer) {
  std::string decoded = decode_entities(writer.block);
  writer.block.clear();
  std::string_view text = decoded;
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (is_blank(text)) return;

  const auto& innermost = writer.open.innermost();
  std::string& out = writer.out;
  if (innermost.pres > 0) {
    out.append("```\n").append(text).append("\n```\n\n");
  } else if (innermost.heading > 0) {
    out.append(static_cast<std::size_t>(std::min(innermost.heading, 6)), '#');
    out.append(" ").append(text).append("\n\n");
  } else if (innermost.list == 'o') {
    const std::int64_t number =
        writer.counters.empty() || writer.counters.back() == 0 ? 1 : writer.counters.back();
    out.append(std::to_string(number)).append(". ").append(text).append("\n");
  } else if (innermost.list == 'u') {
    out.append("- ").append(text).append("\n");
  } else if (innermost.quotes > 0) {
    while (true) {
      const std::size_t nl = text.find('\n');
      out.append("> ").append(text.substr(0, nl)).append("\n");
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    out.append("\n");
  } else {
    out.append(text).append("\n\n");
  }
}

bool is_heading_name(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// The link's target when the opening tag carries a quoted, safe href.
std::optional<std::string> link_target(std::string_view tag) {
  const std::string lowered = ascii_lower(tag);
  const std::size_t at = lowered.find("href=");
  if (at == std::string::npos || at + 5 >= tag.size()) return std::nullopt;
  const char quote = tag[at + 5];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const std::size_t end = tag.find(quote, at + 6);
  if (end == std::string_view::npos) return std::nullopt;
  return safe_link_url(decode_entities(tag.substr(at + 6, end - at - 6)));
}

void open_tag(MarkdownWriter& writer, std::string_view name, std::string_view tag) {
  if (name == "p" || name == "ul" || is_heading_name(name) || name == "pre" ||
      name == "blockquote") {
    write_markdown_block(writer);
    writer.open.push(std::string(name));
  } else if (name == "ol") {
    write_markdown_block(writer);
    writer.open.push("ol");
    writer.counters.push_back(0);
  } else if (name == "li") {
    write_markdown_block(writer);
    // The counter numbers the items of the innermost numbered list; an item of a bullet list
    // nested in it is not one of them.
    if (!writer.counters.empty() && writer.open.innermost().list == 'o') ++writer.counters.back();
    writer.open.push("li");
  } else if (name == "a") {
    if (auto target = link_target(tag)) {
      writer.open.push("a:" + *target);
      writer.block.push_back('[');
    } else {
      writer.open.push("a");
    }
  } else if (name == "b" || name == "strong") {
    writer.block.append("**");
  } else if (name == "i" || name == "em") {
    writer.block.push_back('*');
  } else if (name == "s" || name == "del" || name == "strike") {
    writer.block.append("~~");
  } else if (name == "code") {
    if (writer.open.innermost().pres == 0) writer.block.push_back('`');
  } else if (name == "br") {
    writer.block.append("  \n");
  } else if (name == "hr") {
    write_markdown_block(writer);
    writer.out.append("---\n\n");
  }
}

void close_tag(MarkdownWriter& writer, std::string_view name) {
  if (name == "p" || name == "li" || is_heading_name(name)) {
    write_markdown_block(writer);
    writer.open.pop();
  } else if (name == "ul" || name == "pre" || name == "blockquote") {
    write_markdown_block(writer);
    writer.open.pop();
    writer.out.push_back('\n');
  } else if (name == "ol") {
    write_markdown_block(writer);
    writer.open.pop();
    if (!writer.counters.empty()) writer.counters.pop_back();
    writer.out.push_back('\n');
  } else if (name == "a") {
    const auto popped = writer.open.pop();
    if (popped && popped->starts_with("a:")) {
      writer.block.append("](").append(std::string_view(*popped).substr(2)).append(")");
    }
  } else if (name == "b" || name == "strong") {
    writer.block.append("**");
  } else if (name == "i" || name == "em") {
    writer.block.push_back('*');
  } else if (name == "s" || name == "del" || name == "strike") {
    writer.block.append("~~");
  } else if (name == "code") {
    if (writer.open.innermost().pres == 0) writer.block.push_back('`');
  }
}

std::string with_title(std::string_view title, std::string body, std::string_view prefix,
                       std::string_view tail) {
  const std::string_view trimmed = trim_whitespace(title);
  if (trimmed.empty()) return body;
  std::string out;
  out.reserve(prefix.size() + trimmed.size() + 2 + body.size() + tail.size());
  out.append(prefix).append(trimmed).append("\n\n").append(body).append(tail);
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> safe_link_url(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (!starts_with_ascii_ci(trimmed, "http://") && !starts_with_ascii_ci(trimmed, "https://") &&
      !starts_with_ascii_ci(trimmed, "mailto:")) {
    return std::nullopt;
  }
  if (trimmed.find_first_of("\"<> ") != std::string_view::npos) return std::nullopt;
  return escape_html(trimmed);
}

std::string replace_marker_pairs(std::string_view html, std::string_view marker,
                                 std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t first = find_marker(html, marker, i);
    if (first == std::string_view::npos) break;
    const std::size_t second = find_marker(html, marker, first + marker.size());
    if (second == std::string_view::npos) break;
    const std::string_view inner =
        html.substr(first + marker.size(), second - first - marker.size());
    if (is_blank(inner)) {
      out.append(html.substr(i, second + marker.size() - i));
    } else {
      out.append(html.substr(i, first - i)).append(open).append(inner).append(close);
    }
    i = second + marker.size();
  }
  out.append(html.substr(i));
  return out;
}

namespace {

// One piece of a line's inline text.
std::string inline_piece(std::string_view text) {
  std::string html = escape_html(text);
  html = replace_marker_pairs(html, "`", "<code>", "</code>");
  html = convert_links(html);
  html = replace_marker_pairs(html, "**", "<strong>", "</strong>");
  html = replace_marker_pairs(html, "~~", "<s>", "</s>");
  html = replace_marker_pairs(html, "==", "<mark>", "</mark>");
  html = replace_marker_pairs(html, "*", "<em>", "</em>");
  return nest_inline_tags(html);
}

}  // namespace

std::string markdown_inline(std::string_view text) {
  // Marks are paired within pieces of kInlineChars characters, which bounds the work a line can
  // ask for; a longer line (a paragraph written on one line) is kept whole, piece after piece.
  std::string html;
  while (!text.empty()) {
    const std::string_view piece = first_chars(text, kInlineChars);
    html += inline_piece(piece);
    text.remove_prefix(piece.size());
  }
  return html;
}

std::string markdown_to_html(std::string_view markdown) {
  BlockState state;
  state.out.reserve(markdown.size() + markdown.size() / 4);
  std::string_view rest = markdown;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    convert_line(state, line);
  }
  if (state.code) write_code(state);
  flush_paragraph(state);
  close_list(state);
  if (state.out.empty()) return "<p></p>";
  return std::move(state.out);
}

std::string html_to_markdown(std::string_view title, std::string_view html) {
  MarkdownWriter writer;
  writer.out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      writer.block.append(html.substr(i));
      break;
    }
    writer.block.append(html.substr(i, lt - i));

    // The tag runs to the first ">" outside a quoted part, or to the end of the text.
    std::size_t j = lt + 1;
    char quote = 0;
    for (; j < html.size(); ++j) {
      const char c = html[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const std::string_view tag = html.substr(lt + 1, j - lt - 1);
    i = j < html.size() ? j + 1 : html.size();
    if (tag.empty()) continue;

    std::string_view name = tag.substr(std::min(tag.find_first_not_of('/'), tag.size()));
    name = name.substr(0, std::min(name.find_first_of(" \t\n/"), name.size()));
    const std::string lowered = ascii_lower(name);
    if (tag.front() == '/') {
      close_tag(writer, lowered);
    } else {
      open_tag(writer, lowered, tag);
    }
  }
  write_markdown_block(writer);
  while (!writer.out.empty() && writer.out.back() == '\n') writer.out.pop_back();
  writer.out.push_back('\n');
  return with_title(title, std::move(writer.out), "# ", "");
}

std::string html_to_plain_text(std::string_view title, std::string_view html) {
  return with_title(title, html_to_text(html), "", "\n");
}

}  // namespace pavendor
