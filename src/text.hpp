#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Small pure text and time helpers shared by every store. Texts are UTF-8; character positions
// and counts are Unicode scalar values. None of them keeps state or fails.
namespace pavendor {

// Milliseconds since the Unix epoch (UTC), truncated; 0 for a clock set before 1970.
std::int64_t now_ms();
std::int64_t epoch_ms(std::chrono::system_clock::time_point when);

// Hashes a text by its bytes: keys of `std::string` found by a `std::string_view` without making
// a string of it (with `std::equal_to<>`).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_id();

// Unicode White_Space.
bool is_white_space(char32_t c);
// Unicode Alphabetic or any number category.
bool is_letter_or_digit(char32_t c);

// White space removed at both ends.
std::string_view trim_whitespace(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Each maximal ill-formed part becomes one U+FFFD; everything else is kept as it is.
std::string utf8_lossy(std::string_view text);

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
// UTF-16 code units in the given byte order as UTF-8. An unpaired surrogate, and a last byte
// that makes no whole unit, each become U+FFFD; a byte-order mark is kept as U+FEFF.
std::string utf16_to_utf8(std::string_view bytes, ByteOrder order);
// The byte order of UTF-16 saved without a byte-order mark, told by its zero bytes: in a text
// mostly of Latin letters, digits and spaces one byte of most units is zero, always the same
// one, and the other seldom. Nothing for bytes that do not look so (an odd count among them).
std::optional<ByteOrder> bomless_utf16_order(std::string_view bytes);
// Windows-1252, the "ANSI" code page of Western Windows, as UTF-8; its five unassigned bytes
// become U+FFFD.
std::string windows_1252_to_utf8(std::string_view bytes);
// Full Unicode lower-casing, independent of the machine's locale.
std::string to_lower(std::string_view text);
// Only A to Z lower-cased: for protocol words (methods, header names, schemes, extensions).
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// The text after the last dot of the path's last component, ASCII-lower-cased; empty when there
// is none (a name's leading dot does not count).
std::string file_extension(std::string_view path);
// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t count);
// The first `count` characters of the text, and "…" after them when the text was longer: for
// outside values quoted in messages, which must not grow with the value.
std::string shortened(std::string_view text, std::size_t count);
// Number of characters (scalar values), white space included.
std::int64_t count_chars(std::string_view text);

// The normalised key of a word: composed (`composed`), trimmed of everything that is not a
// letter or digit at both ends, then lower-cased. May be empty.
std::string clean_word(std::string_view text);

// Runs of white space become one blank; none remains at either end.
std::string collapse_whitespace(std::string_view text);

// The text in Unicode's composed form (NFC): an e typed with a combining acute accent becomes the
// one letter é, so that both ways of typing café are one word. Text too long for the library
// comes back as it was.
std::string composed(std::string_view text);

// A name as a list shows it: composed, control characters read as blanks, white space collapsed.
// Empty when nothing visible is left: only blanks, control characters and invisible format
// characters (a zero-width space).
std::string visible_name(std::string_view text);
// Whether the text holds a character `visible_name` would keep as visible: anything but white
// space, control characters and invisible format characters.
bool has_visible_char(std::string_view text);

// Every apostrophe form that Uzbek and English are typed with (U+2018, U+2019, U+02BC, U+02BB,
// the backtick) as the ASCII apostrophe: o‘qimoq, o'qimoq and oʻqimoq, don’t and don't, are then
// the same text. For comparing only; stored text keeps what was typed.
std::string fold_apostrophes(std::string_view text);
// The ASCII spelling of a Latin-script word written with marks or ligatures: naïve as naive, Café
// as Cafe, rôle as role, encyclopædia as encyclopaedia, a decomposed e + U+0301 as e. Nothing when
// some character is neither ASCII nor such a letter (a Cyrillic word, an emoji, a broken byte).
std::optional<std::string> latin_without_marks(std::string_view text);
// The form in which glosses and answers are compared: apostrophes folded, then lower-cased.
std::string comparison_form(std::string_view text);

// "%term%" with "%", "_" and "\" escaped by "\"; the SQL says ESCAPE '\'.
std::string like_pattern(std::string_view term);

// Whether `decode_entities` also reads "&apos;" and "&#x27;" as an apostrophe.
enum class ApostropheEntities : std::uint8_t { Keep, Decode };

// "&lt;", "&gt;", "&quot;", "&#39;", "&nbsp;" (as a blank) and "&amp;" decoded, and with
// `ApostropheEntities::Decode` the two apostrophe spellings too; other entities stay as written.
// One left-to-right pass, the same as replacing each entity in turn with "&amp;" last: every
// entity starts with "&" and ends at its only ";", and none decodes to "&".
std::string decode_entities(std::string_view text,
                            ApostropheEntities apostrophes = ApostropheEntities::Keep);

// How `html_to_text` parts blocks: each on a line of its own, or (for a reader that folds single
// line breaks, as the reading screen does) with a blank line between them, a <br> still ending
// only a line.
enum class TextBlocks : std::uint8_t { Lines, Paragraphs };

// Plain text of note HTML: tags dropped, script and style contents dropped, block tags turned
// into line breaks, a few entities decoded, lines trimmed and blank lines removed (with
// `TextBlocks::Paragraphs`, one blank line is kept wherever blocks or blank lines part text).
std::string html_to_text(std::string_view html, TextBlocks blocks = TextBlocks::Lines);

// Pieces between white space that hold at least one letter or digit.
std::int64_t count_words(std::string_view text);

// The sentence around the first case-insensitive occurrence of `word`, trimmed.
std::optional<std::string> context_sentence(std::string_view text, std::string_view word);

// Search excerpt: up to 70 characters either side of the first match that ignores case and the
// form of an apostrophe (as the search itself does), the match between "‹‹" and "››", "…" where
// text was cut. Without a match, the first 140 characters. An empty query matches at the start.
std::string make_snippet(std::string_view text, std::string_view query);

}  // namespace pavendor
