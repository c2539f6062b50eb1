#include "text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <stdexcept>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "encoding.hpp"
#include "log.hpp"

namespace pavendor {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kOpenMark = "\u2039\u2039";
constexpr std::string_view kCloseMark = "\u203A\u203A";
constexpr std::size_t kSnippetContext = 70;
constexpr std::size_t kSnippetPlain = 140;

// Decodes the character at `i` and moves past it. An ill-formed sequence reads as a negative
// value and is stepped over byte by byte, so every caller cuts only at sequence boundaries.
UChar32 next_char(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  if (bytes[i] < 0x80) return bytes[i++];
  const std::size_t length = s.size();
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  return c;
}

bool white(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

bool letter_or_digit(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool fits_icu(std::string_view s) {
  return s.size() <= static_cast<std::size_t>(INT32_MAX);
}

// Byte offset of the first occurrence of the lower-cased needle in the lower-cased text, as a
// position in the text as passed. Lower-casing may change lengths (U+0130 becomes two
// characters), so the position is carried back through ICU's edit record.
std::optional<std::size_t> find_ignoring_case(std::string_view text, std::string_view needle) {
  if (is_ascii(text) && is_ascii(needle)) {
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
    if (it == text.end() && !needle.empty()) return std::nullopt;
    return static_cast<std::size_t>(it - text.begin());
  }
  if (!fits_icu(text)) return std::nullopt;
  const std::string lowered_needle = to_lower(needle);
  std::string lowered;
  lowered.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lowered);
  icu::Edits edits;
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, &edits, status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::size_t found = lowered.find(lowered_needle);
  if (found == std::string::npos) return std::nullopt;
  auto iter = edits.getFineIterator();
  const int32_t source = iter.sourceIndexFromDestinationIndex(static_cast<int32_t>(found), status);
  if (U_FAILURE(status) || source < 0) return std::nullopt;
  return static_cast<std::size_t>(source);
}

// Walks forward through a text by character index, remembering the byte offset.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : m_text(text) {}

  std::size_t byte_at(std::size_t index) {
    while (m_index < index && m_byte < m_text.size()) {
      next_char(m_text, m_byte);
      ++m_index;
    }
    return m_byte;
  }

 private:
  std::string_view m_text;
  std::size_t m_byte = 0;
  std::size_t m_index = 0;
};

// Characters that start before `byte`.
std::size_t char_index_at(std::string_view text, std::size_t byte) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < byte && i < text.size()) {
    next_char(text, i);
    ++count;
  }
  return count;
}

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kBlocks = {
      "p",  "div",        "br",  "li", "h1", "h2", "h3", "h4",      "h5",
      "h6", "blockquote", "pre", "tr", "hr", "ul", "ol", "section", "article"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// The element name of a tag's inside: after any "/", the leading ASCII letters and digits.
std::string html_tag_name(std::string_view inside) {
  std::string name;
  for (char c : inside) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) break;
    name.push_back(ascii_lower(c));
  }
  return name;
}

}  // namespace

std::int64_t epoch_ms(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::int64_t now_ms() {
  return epoch_ms(std::chrono::system_clock::now());
}

std::string new_id() {
  std::array<unsigned char, 16> b{};
  if (!fill_secure_random(b)) {
    // Without a working secure source no identifier can be made and nothing may be written.
    log::error("pavendor_lib::text", "the secure random source failed");
    throw std::runtime_error("the secure random source failed");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return c <= 0x10FFFF && white(static_cast<UChar32>(c));
}

bool is_letter_or_digit(char32_t c) {
  return c <= 0x10FFFF && letter_or_digit(static_cast<UChar32>(c));
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const UChar32 c = next_char(text, next);
    if (c < 0 || !white(c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character, then decode it forward.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           U8_IS_TRAIL(static_cast<std::uint8_t>(text[start]))) {
      --start;
    }
    std::size_t next = start;
    UChar32 c = next_char(text, next);
    if (next != end) {
      start = end - 1;
      c = -1;
    }
    if (c < 0 || !white(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string file_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(name.substr(dot + 1));
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  if (!fits_icu(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the result the same on every machine (no Turkish dotless i).
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  CharCursor cursor(text);
  return text.substr(0, cursor.byte_at(count));
}

std::string shortened(std::string_view text, std::size_t count) {
  const std::string_view head = first_chars(text, count);
  std::string out(head);
  if (head.size() < text.size()) out += kEllipsis;
  return out;
}

std::int64_t count_chars(std::string_view text) {
  std::int64_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    next_char(text, i);
    ++count;
  }
  return count;
}

std::string composed(std::string_view text) {
  if (is_ascii(text) || !fits_icu(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

namespace {

// Undecodable bytes count as visible: they are shown as a replacement mark.
bool is_visible(UChar32 c) {
  return c < 0 || (!white(c) && u_charType(c) != U_CONTROL_CHAR && u_charType(c) != U_FORMAT_CHAR);
}

}  // namespace

bool has_visible_char(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_visible(next_char(text, i))) return true;
  }
  return false;
}

std::string visible_name(std::string_view text) {
  const std::string whole = composed(text);
  std::string spaced;
  spaced.reserve(whole.size());
  bool visible = false;
  std::size_t i = 0;
  while (i < whole.size()) {
    const std::size_t start = i;
    const UChar32 c = next_char(whole, i);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) {
      spaced.push_back(' ');
      continue;
    }
    if (is_visible(c)) visible = true;
    spaced.append(whole, start, i - start);
  }
  if (!visible) return {};
  return collapse_whitespace(spaced);
}

std::string clean_word(std::string_view input) {
  const std::string whole = composed(input);
  const std::string_view text = whole;
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const UChar32 c = next_char(text, i);
    if (c >= 0 && letter_or_digit(c)) {
      if (first == std::string_view::npos) first = start;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return to_lower(text.substr(first, last_end - first));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const UChar32 c = next_char(text, i);
    if (c >= 0 && white(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string fold_apostrophes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const UChar32 c = next_char(text, i);
    if (c == 0x2018 || c == 0x2019 || c == 0x02BC || c == 0x02BB || c == '`') {
      out.push_back('\'');
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::string> latin_without_marks(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const auto ascii_letter = [](UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next_char(text, i);
    if (c >= 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The ligatures English writes (encyclopædia, manœuvre), which no decomposition reaches.
    if (const char* pair = c == 0x00E6   ? "ae"
                           : c == 0x00C6 ? "AE"
                           : c == 0x0153 ? "oe"
                           : c == 0x0152 ? "OE"
                                         : nullptr) {
      out += pair;
      continue;
    }
    // A mark typed apart from its letter goes with the letter before it.
    if (c > 0 && (U_GET_GC_MASK(c) & U_GC_MN_MASK) != 0) {
      if (out.empty() || !ascii_letter(static_cast<unsigned char>(out.back()))) return std::nullopt;
      continue;
    }
    icu::UnicodeString parts;
    if (c < 0 || !nfd->getDecomposition(c, parts) || parts.length() < 2 ||
        !ascii_letter(parts.char32At(0))) {
      return std::nullopt;
    }
    for (int32_t k = parts.moveIndex32(0, 1); k < parts.length(); k = parts.moveIndex32(k, 1)) {
      if ((U_GET_GC_MASK(parts.char32At(k)) & U_GC_MN_MASK) == 0) return std::nullopt;
    }
    out.push_back(static_cast<char>(parts.char32At(0)));
  }
  return out;
}

std::string comparison_form(std::string_view text) {
  return to_lower(fold_apostrophes(text));
}

std::string like_pattern(std::string_view term) {
  std::string out;
  out.reserve(term.size() + 4);
  out.push_back('%');
  for (char c : term) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

std::string decode_entities(std::string_view text, ApostropheEntities apostrophes) {
  struct Entity {
    std::string_view from;
    char to;
  };
  // The apostrophe spellings come last so that `Keep` is a prefix of the table.
  static constexpr std::array<Entity, 8> kEntities = {{{"&lt;", '<'},
                                                       {"&gt;", '>'},
                                                       {"&quot;", '"'},
                                                       {"&#39;", '\''},
                                                       {"&nbsp;", ' '},
                                                       {"&amp;", '&'},
                                                       {"&apos;", '\''},
                                                       {"&#x27;", '\''}}};
  const std::span<const Entity> known =
      std::span(kEntities).first(apostrophes == ApostropheEntities::Decode ? 8 : 6);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp;
    const auto rest = text.substr(amp);
    const auto hit = std::find_if(known.begin(), known.end(),
                                  [&](const Entity& e) { return rest.starts_with(e.from); });
    if (hit == known.end()) {
      out.push_back('&');
      ++i;
    } else {
      out.push_back(hit->to);
      i += hit->from.size();
    }
  }
  return out;
}

std::string html_to_text(std::string_view html, TextBlocks blocks) {
  const bool paragraphs = blocks == TextBlocks::Paragraphs;
  std::string raw;
  raw.reserve(html.size());
  bool skipping = false;
  std::string skipped;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    const std::size_t text_end = lt == std::string_view::npos ? html.size() : lt;
    if (!skipping) raw.append(html.substr(i, text_end - i));
    if (lt == std::string_view::npos) break;

    const std::size_t gt = html.find('>', lt + 1);
    const std::size_t inside_end = gt == std::string_view::npos ? html.size() : gt;
    i = gt == std::string_view::npos ? html.size() : gt + 1;

    std::string_view inside = trim_whitespace(html.substr(lt + 1, inside_end - lt - 1));
    const bool closing = inside.starts_with('/');
    inside.remove_prefix(std::min(inside.find_first_not_of('/'), inside.size()));
    const std::string name = html_tag_name(inside);

    if (skipping) {
      if (closing && name == skipped) skipping = false;
      continue;
    }
    if (!closing && (name == "script" || name == "style")) {
      skipping = true;
      skipped = name;
      continue;
    }
    if (is_block_tag(name)) raw.append(paragraphs && name != "br" ? "\n\n" : "\n");
  }

  const std::string decoded = decode_entities(raw, ApostropheEntities::Decode);
  std::string out;
  out.reserve(decoded.size());
  std::string_view rest = decoded;
  bool parted = false;  // a blank line since the last line written
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trim_whitespace(rest.substr(0, nl));
    if (line.empty()) {
      parted = paragraphs;
    } else {
      if (!out.empty()) out.append(parted ? "\n\n" : "\n");
      out.append(line);
      parted = false;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::int64_t count_words(std::string_view text) {
  std::int64_t count = 0;
  bool counted = false;  // the current piece already holds a letter or digit
  std::size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next_char(text, i);
    if (c >= 0 && white(c)) {
      counted = false;
    } else if (!counted && c >= 0 && letter_or_digit(c)) {
      counted = true;
      ++count;
    }
  }
  return count;
}

std::optional<std::string> context_sentence(std::string_view text, std::string_view word) {
  if (trim_whitespace(word).empty()) return std::nullopt;
  const auto at = find_ignoring_case(text, word);
  if (!at) return std::nullopt;
  constexpr std::string_view kEnds = ".!?\n";
  std::size_t start = 0;
  if (*at > 0) {
    const std::size_t before = text.find_last_of(kEnds, *at - 1);
    if (before != std::string_view::npos) start = before + 1;
  }
  const std::size_t stop = text.find_first_of(kEnds, *at);
  const std::size_t end = stop == std::string_view::npos ? text.size() : stop + 1;
  const std::string_view sentence = trim_whitespace(text.substr(start, end - start));
  if (sentence.empty()) return std::nullopt;
  return std::string(sentence);
}

std::string make_snippet(std::string_view text, std::string_view query) {
  const auto length = static_cast<std::size_t>(count_chars(text));
  const auto q = static_cast<std::size_t>(count_chars(query));
  // The search finds o'qituvchi in o‘qituvchi, so the snippet marks it there too. Folding turns
  // each apostrophe into one character, so a match keeps its character position in the text; a
  // query without an apostrophe matches the text as it stands, which need not be copied.
  const std::string folded_query = fold_apostrophes(query);
  std::string folded_text;
  std::string_view searched = text;
  if (folded_query.find('\'') != std::string::npos) searched = folded_text = fold_apostrophes(text);
  const auto at = q > length ? std::nullopt : find_ignoring_case(searched, folded_query);

  std::string out;
  if (!at) {
    const std::string_view head = first_chars(text, kSnippetPlain);
    out.append(head);
    if (length > kSnippetPlain) out.append(kEllipsis);
    return std::string(trim_whitespace(out));
  }

  const std::size_t s = char_index_at(searched, *at);
  const std::size_t from = s > kSnippetContext ? s - kSnippetContext : 0;
  const std::size_t match_end = std::min(s + q, length);
  const std::size_t after_end = std::min(s + q + kSnippetContext, length);

  CharCursor cursor(text);
  const std::size_t b_from = cursor.byte_at(from);
  const std::size_t b_s = cursor.byte_at(s);
  const std::size_t b_match_end = cursor.byte_at(match_end);
  const std::size_t b_after_end = cursor.byte_at(after_end);

  out.reserve(b_after_end - b_from + 16);
  if (s > kSnippetContext) out.append(kEllipsis);
  out.append(text.substr(b_from, b_s - b_from));
  out.append(kOpenMark);
  out.append(text.substr(b_s, b_match_end - b_s));
  out.append(kCloseMark);
  out.append(text.substr(b_match_end, b_after_end - b_match_end));
  if (s + q + kSnippetContext < length) out.append(kEllipsis);
  return std::string(trim_whitespace(out));
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (next_char(text, i) < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (next_char(text, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, ByteOrder order) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto second = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(order == ByteOrder::BigEndian ? first << 8 | second
                                                                   : second << 8 | first);
  }
  std::string out;
  const auto length = static_cast<std::int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t needed = 0;
  u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, 0xFFFD, nullptr, &status);
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, units.data(), length, 0xFFFD, nullptr, &status);
  }
  if (bytes.size() % 2 != 0) out += "\xEF\xBF\xBD";
  return out;
}

std::optional<ByteOrder> bomless_utf16_order(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  const std::size_t units = bytes.size() / 2;
  std::array<std::size_t, 2> zeros{};  // at even and at odd offsets
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') ++zeros[i % 2];
  }
  // A UTF-8 text with a stray NUL or two, or a block of zeros, has no such one-sided pattern.
  const auto one_sided = [&](std::size_t most, std::size_t few) {
    return most * 2 > units && few * 4 < most;
  };
  if (one_sided(zeros[1], zeros[0])) return ByteOrder::LittleEndian;
  if (one_sided(zeros[0], zeros[1])) return ByteOrder::BigEndian;
  return std::nullopt;
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  // 0x80 to 0x9F; the rest of the upper half is Latin-1, the lower half ASCII.
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (b < 0x80) {
      out.push_back(byte);
      continue;
    }
    const UChar32 c = b < 0xA0 ? kHigh[b - 0x80] : b;
    std::array<std::uint8_t, U8_MAX_LENGTH> buffer{};
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer.data(), length, c);
    out.append(reinterpret_cast<const char*>(buffer.data()), length);
  }
  return out;
}

}  // namespace pavendor
