#include "text.hpp"

#include <chrono>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoding.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

using namespace std::string_literals;
using pavendor::testing::repeat;
using TextCase = std::pair<std::string, std::string>;

// A time before the epoch gives 0 instead of a negative number, whether it is one second or thirty
// years early. Fractions of a millisecond are dropped, not rounded: 1234 ms plus 999 µs stays
// 1234.
TEST(TextTime, EpochMillisecondsTruncateAndClampBefore1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(epoch_ms(epoch), 0);
  EXPECT_EQ(epoch_ms(epoch - seconds(1)), 0);
  EXPECT_EQ(epoch_ms(epoch - hours(24 * 365 * 30)), 0);
  EXPECT_EQ(epoch_ms(epoch + milliseconds(1234) + microseconds(999)), 1234);
  // The result no longer fits in 32 bits, so a narrower type anywhere in the conversion would show
  // here.
  EXPECT_EQ(epoch_ms(epoch + seconds(1'704'067'200)), 1'704'067'200'000);

  // The reading under test is bracketed by two others. The bounds are inclusive because all three
  // can fall within the same millisecond; a system clock set back between them would fail the
  // test.
  const auto before = epoch_ms(system_clock::now());
  const auto now = now_ms();
  const auto after = epoch_ms(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // A result in seconds would be about a thousand times too small and fall below this bound.
  EXPECT_GT(now, 1'700'000'000'000);
}

TEST(TextId, IsLowerCaseVersion4UuidAndUnique) {
  // Groups of 8, 4, 4, 4 and 12 digits put the version digit at index 8+1+4+1 = 14 and the variant
  // digit at 14+4+1 = 19. The class lists only a to f, so upper-case hex fails.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id();
    // This must stop the test on failure, because the indexing of positions 14 and 19 below relies
    // on the length.
    ASSERT_EQ(id.size(), 36u) << id;
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_EQ(id[14], '4');
    variants.insert(id[19]);
    seen.insert(id);
  }
  // A repeated id would be absorbed by the set and leave it smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 2000u);
  // All four variant digits turn up, so the variant bits are set rather than fixed.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

// The rows differ in the last byte, in the first byte or in length by one either way, so a
// comparison that stops early or looks only at the shorter string is caught. Two empty secrets
// count as the same.
TEST(TextSecret, SameSecretNeedsEqualLengthAndBytes) {
  struct SecretCase {
    std::string given;
    std::string expected;
    bool same;
  };
  // The s suffix keeps the bytes after an embedded NUL. Without it, "a\0b" and "a\0c" would both
  // be cut to "a", and the row would compare equal strings.
  const std::vector<SecretCase> cases = {
      {"0123456789abcdef", "0123456789abcdef", true},
      {"", "", true},
      {"0123456789abcdef", "0123456789abcdeF", false},
      {"x123456789abcdef", "0123456789abcdef", false},
      {"0123456789abcde", "0123456789abcdef", false},
      {"0123456789abcdef0", "0123456789abcdef", false},
      {"", "0", false},
      {"a\0b"s, "a\0c"s, false},
      {"\xff\x80"s, "\xff\x80"s, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_secret(c.given, c.expected), c.same) << c.given << " / " << c.expected;
  }
}

TEST(TextCharacters, WhiteSpaceAndLetterOrDigitFollowUnicode) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    // The cast prints the code point as a number; C++20 deletes stream output of char32_t to a
    // narrow stream.
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // U+200B, U+180E and U+FEFF look blank or show nothing, but Unicode does not class them as white
  // space, so trimming and splitting must leave them alone.
  for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'_', U'\u2018'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // U+02BB (the Uzbek okina) is a modifier letter; U+2018 is punctuation.
  for (char32_t c :
       {U'Z', U'7', U'\u00DF', U'\u02BB', U'\u0416', U'\u0661', U'\u00BD', U'\u216B', U'\u65E5'}) {
    // "Digit" here is wider than 0 to 9: an Arabic-Indic digit, the fraction one half (U+00BD) and
    // the Roman numeral twelve (U+216B) all count.
    EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\'', U'-', U'\u2014', U'\u2018', U'\u2019', U' ', U'\u00A0', U'!'}) {
    EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
  }
  // One past U+10FFFF, the last code point. Both functions must answer false for such a value
  // instead of failing on it.
  EXPECT_FALSE(is_white_space(0x110000));
  EXPECT_FALSE(is_letter_or_digit(0x110000));
}

TEST(TextCharacters, TrimLowerCountAndCut) {
  // Trimming takes Unicode white space from both ends only. Ill-formed bytes are not white space
  // and come back unchanged, even a sequence cut short at the very end of the string.
  EXPECT_EQ(trim_whitespace(" \u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(trim_whitespace("\u2028\u2029 "), "");
  EXPECT_EQ(trim_whitespace("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim_whitespace(" \xff "), "\xff");
  EXPECT_EQ(trim_whitespace("x\xe2\x80"), "x\xe2\x80");

  EXPECT_EQ(to_lower("ABC o\u2018Z"), "abc o\u2018z");
  EXPECT_EQ(to_lower("\u0130I"), "i\u0307i");  // root locale: no Turkish dotless i
  // Lower-casing depends on context: the sigma that ends a longer word becomes U+03C2, while the
  // first one and the one standing alone become U+03C3. Converting one character at a time without
  // its neighbours would fail this.
  EXPECT_EQ(to_lower("\u03A3\u0391\u03A3 \u03A3"), "\u03C3\u03B1\u03C2 \u03C3");
  EXPECT_EQ(to_lower("\u0416\u0401\u216B"), "\u0436\u0451\u217B");

  EXPECT_EQ(count_chars(""), 0);
  EXPECT_EQ(count_chars("abc"), 3);
  EXPECT_EQ(count_chars("o\u2018zbek"), 6);
  // Counts are code points: a, no-break space, b, space and one emoji make 5, though the string
  // takes 9 bytes.
  EXPECT_EQ(count_chars("a\u00A0b \U0001F600"), 5);

  // The cut also goes by code points: two characters here are four bytes, as U+2018 takes three. A
  // limit beyond the end returns the whole text.
  EXPECT_EQ(first_chars("o\u2018zbek", 2), "o\u2018");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
}

// Protocol words: only A to Z change, whatever the bytes around them.
TEST(TextAscii, LowerCasingAndFileExtensions) {
  EXPECT_EQ(ascii_lower("GET Range: BYTES"), "get range: bytes");
  EXPECT_EQ(ascii_lower("\u0130\u00C9x"), "\u0130\u00C9x");
  // The explicit length carries the NUL into the view, so the B after it has to be lowered too.
  EXPECT_EQ(ascii_lower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));

  // Only a dot inside the last path component counts, and it needs text on both sides: ".mp3" and
  // "x." have no extension, nor does "notes" under "dir.mp3". A trailing slash is passed over, so
  // "/music/song.mp3/" still gives "mp3".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/Clip.MP4", "mp4"},
      {"notes.tar.GZ", "gz"},
      {"dir.mp3/notes", ""},
      {".mp3", ""},
      {"x.", ""},
      {"/music/song.mp3/", "mp3"},
      {"C:\\a\\b.Txt", "txt"},
      {"", ""},
      {"no-extension", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(file_extension(path), extension) << path;
}

// Punctuation and white space go from the ends but stay inside, as in "don't" and "ice cream", and
// the rest is lower-cased and composed. This is lower-casing and not case folding, so U+00DF does
// not turn into "ss". A word with no letter or digit gives an empty key.
TEST(TextCleanWord, NormalisesTheWordKey) {
  const std::vector<TextCase> cases = {
      {"  'Hello!'  ", "hello"},
      {"Stra\u00DFe", "stra\u00DFe"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u2014", ""},
      {"C3PO", "c3po"},
      {"", ""},
      {" \t\u00A0", ""},
      {"\"Don't\"", "don't"},
      {"\u00ABE-mail\u00BB", "e-mail"},
      {"ice cream.", "ice cream"},
      {"O\u2018zbek", "o\u2018zbek"},
      {"o\u2018", "o"},        // a trailing U+2018 is punctuation
      {"G\u02BB", "g\u02BB"},  // U+02BB is a letter and stays
      {"\u00A0Word\u3000", "word"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      {"\u00BF\u041F\u0420\u0418\u0412\u0415\u0422?", "\u043F\u0440\u0438\u0432\u0435\u0442"},
      {"(\u0661\u0662\u0663)", "\u0661\u0662\u0663"},
      {"\u00BD", "\u00BD"},
      {"...1990...", "1990"},
      // An accent typed apart from its letter is the accented letter, at the end too.
      {"Cafe\u0301", "caf\u00E9"},
      {"nai\u0308ve.", "na\u00EFve"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_word(in), want) << in;
}

TEST(TextVisibleName, ComposesAndDropsWhatCannotBeSeen) {
  // The explicit lengths keep embedded NULs in the strings. A NUL between words parts them like a
  // space, so "Deck" and "one" do not run together. A name made only of invisible characters
  // becomes empty, which lets a caller test for a blank name.
  const std::vector<TextCase> cases = {
      {"  Cafe\u0301 \t words ", "Caf\u00E9 words"},
      {std::string("Deck\0one", 8), "Deck one"},
      {"\u0007bell", "bell"},
      {"\u200B", ""},
      {" \u200B\u2060\u00A0 ", ""},
      {std::string(1, '\0'), ""},
      // A joiner inside an emoji is part of what shows.
      {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
      {"ok", "ok"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(visible_name(in), want) << in;
}

TEST(TextLatinWithoutMarks, SpellsMarkedLatinLettersInAscii) {
  // The answer covers the whole string: one character that cannot be spelled gives nullopt, not a
  // partial result. An empty input is a success with an empty string, so callers must tell "" from
  // nullopt. A ligature becomes two letters, both capital for U+00C6.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"na\u00efve", "naive"},
      {"Caf\u00e9", "Cafe"},
      {"fa\u00e7ade", "facade"},
      {"d\u00e9j\u00e0 vu", "deja vu"},
      {"jalape\u00f1o", "jalapeno"},
      {"encyclop\u00e6dia", "encyclopaedia"},
      {"man\u0153uvre", "manoeuvre"},
      {"\u00c6sop", "AEsop"},
      {"sm\u00f6rg\u00e5sbord", "smorgasbord"},
      {"e\u0301lite", "elite"},  // the mark typed apart
      {"\u00e9\u0301", "e"},     // two marks on one letter
      {"plain-ASCII 1's", "plain-ASCII 1's"},
      {"", ""},
      {"\u0301e", std::nullopt},  // a mark with no letter before it
      {"1\u0301", std::nullopt},
      {"stra\u00dfe", std::nullopt},  // no ASCII letter under it
      {"s\u00f8", std::nullopt},      // not a letter English writes
      {"\u043a\u0438\u0442\u043e\u0431", std::nullopt},
      {"\u00bd", std::nullopt},
      {"caf\xc3", std::nullopt},       // a broken byte
      {"o\u2018qimoq", std::nullopt},  // an apostrophe form is left to its own fold
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(latin_without_marks(in), want) << in;
}

// Each run becomes one plain space, whichever white space it held, and runs at the ends vanish.
// U+200B is not white space, so it neither folds nor parts the letters around it.
TEST(TextCollapseWhitespace, FoldsEveryRunOfWhiteSpace) {
  const std::vector<TextCase> cases = {
      {" a \t b\n\nc ", "a b c"},
      {" \t\n\u00A0", ""},
      {"", ""},
      {"a\u00A0b", "a b"},
      {"a\u2003\u3000b\u2028c\u0085d\re", "a b c d e"},
      {"a\u200Bb", "a\u200Bb"},
      {"o\u2018zbek  \u00A0 tili", "o\u2018zbek tili"},
      {"one", "one"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(collapse_whitespace(in), want) << in;
}

// The text is wrapped in % on both sides, and each %, _ and backslash inside it gets a backslash
// before it, so 50%_off is matched literally. The query using the pattern must treat backslash as
// its escape character. Blanks are kept, and an empty text gives %%, which matches any string.
TEST(TextLikePattern, EscapesWildcardsAndBackslash) {
  const std::vector<TextCase> cases = {
      {"50%_off", "%50\\%\\_off%"},         {"a\\b", "%a\\\\b%"},     {"", "%%"},
      {" O\u2018zbek ", "% O\u2018zbek %"}, {"100%%", "%100\\%\\%%"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(like_pattern(in), want) << in;
}

// A block tag, opening or closing, breaks the line, while an inline or unknown tag such as h7
// leaves no trace. Lines left blank are dropped, so neighbouring breaks merge. Tag names match in
// any case and attributes are ignored. A tag never closed by ">" swallows the rest of the input,
// and skipped content ends only at the closing tag of the element that opened it.
TEST(TextHtmlToText, TagsBlocksAndSkippedElements) {
  const std::vector<TextCase> cases = {
      {"<p>One</p><p>Two &amp; three</p>", "One\nTwo & three"},
      {"<script>var x = 1;</script>Hi", "Hi"},
      // The "<" inside the script opens a tag that swallows the closing tag.
      {"<script>if (a<b) x()</script>Hi", ""},
      {"<b>bold</b> text", "bold text"},
      {"a<br/>b", "a\nb"},
      {"a<br>\r\nb", "a\nb"},
      {"text<div", "text"},
      {"text<span", "text"},
      {"<STYLE>x</style>y", "y"},
      {"<script>a</p><style>b</style></script>c", "c"},
      {"<script>x</style>y</script>z", "z"},
      {"</script>after", "after"},
      {"<P class=x>A</P >B", "A\nB"},
      {"x<//p>y", "x\ny"},
      {"x< / div >y", "xy"},  // the name after "/" and a blank is empty
      {"<h2>Title</h2><ul><li>O\u2018zbek</li><li> tili </li></ul>", "Title\nO\u2018zbek\ntili"},
      {"<h7>a</h7>b", "ab"},
      {"<hr><blockquote>q</blockquote><pre>p</pre><tr>t</tr>", "q\np\nt"},
      {"<section>s</section><article>a</article><ol><li>i</li></ol>", "s\na\ni"},
      {"<p>  </p><p>\u00A0</p><li> x </li>", "x"},
      {"1 > 0", "1 > 0"},
      {"", ""},
      {"<>a<  >b", "ab"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(html_to_text(in), want) << in;
}

// Order matters in three ways. Tags are removed before entities are decoded, so &lt;p&gt; survives
// as visible text. Decoding is a single pass, so &amp;lt; stops at &lt;. White space is trimmed
// after decoding, so a leading or trailing &nbsp; disappears. Names are case-sensitive and need
// their semicolon; whatever is not recognised stays as written.
TEST(TextHtmlToText, DecodesOnlyTheKnownEntitiesOnce) {
  const std::vector<TextCase> cases = {
      {"Fish &amp;amp; chips", "Fish &amp; chips"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
      {"&amp;nbsp;", "&nbsp;"},
      {"a&nbsp;&quot;b&quot; &apos;c&#39;&#x27; &lt;d&gt;", "a \"b\" 'c'' <d>"},
      {"&mdash; &#8212; &AMP; &lt", "&mdash; &#8212; &AMP; &lt"},
      {"&nbsp;&nbsp;x&nbsp;", "x"},
      {"&&lt;&", "&<&"},
      {"&lt;p&gt;not a tag", "<p>not a tag"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(html_to_text(in), want) << in;
}

// For the reading screen, which parts paragraphs only at blank lines.
TEST(TextHtmlToText, KeepsABlankLineBetweenBlocksForParagraphs) {
  // In this mode a block boundary gives one blank line, however many tags meet there, while a
  // single newline or one br stays a single newline. Two br tags in a row therefore also part
  // paragraphs. Each line is still trimmed, even inside pre.
  const std::vector<TextCase> cases = {
      {"<h2>Title</h2><p>One\nline</p><ul><li>a</li><li> b </li></ul>",
       "Title\n\nOne\nline\n\na\n\nb"},
      {"<p>first<br>second<br/><br>third</p>", "first\nsecond\n\nthird"},
      {"<p>  </p><p>\u00A0</p>x<div>y</div>z", "x\n\ny\n\nz"},
      {"<pre>code\n\n  more</pre>", "code\n\nmore"},
      {"<b>inline</b> <i>only</i>", "inline only"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(html_to_text(in, TextBlocks::Paragraphs), want) << in;
  }
  // The default is the one-line-per-block text that notes and search keep.
  EXPECT_EQ(html_to_text(cases[0].first), "Title\nOne\nline\na\nb");
}

TEST(TextCountWords, CountsPiecesWithALetterOrDigit) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0},
      {" \t\n\u00A0", 0},
      {"Hello, world!", 2},
      {" - ", 0},
      {"don't 1990 e-mail", 3},
      {"a\u00A0b\u3000c", 3},
      {"O\u2018zbek tili", 2},
      {"\u2014 \u2026 !! \u2018", 0},
      {"\u65E5\u672C\u8A9E", 1},
      {"x\u2014y", 1},
      {"g\u02BB", 1},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(count_words(in), want) << in;
}

// The first match is found without regard to case, then widened to the nearest sentence end or
// newline on each side. The result is cut from the original text, so it keeps its case and closing
// mark, and is trimmed. A blank word or one not found gives nullopt.
TEST(TextContextSentence, FindsTheSentenceAroundTheWord) {
  struct Row {
    std::string text;
    std::string word;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"First one. The cat sat! Next", "CAT", "The cat sat!"},
      {"First one. Then the end", "end", "Then the end"},
      {"Is it? Yes.\nNo cat here", "cat", "No cat here"},
      {"nothing here", "cat", std::nullopt},
      {"abc", "  ", std::nullopt},
      {"abc", "", std::nullopt},
      {"Line one\nO\u2018ZBEK tili. x", "o\u2018zbek", "O\u2018ZBEK tili."},
      // Lower-casing lengthens each U+0130 before the match; the cut must still be right.
      {"\u0130\u0130. \u0130stanbul G\u00DCZEL. Son", "g\u00FCzel", "\u0130stanbul G\u00DCZEL."},
      {"\u041F\u0440\u0438\u0432\u0435\u0442. \u041A\u0430\u043A \u0414\u0415\u041B\u0410? "
       "\u0425\u043E\u0440\u043E\u0448\u043E",
       "\u0434\u0435\u043B\u0430", "\u041A\u0430\u043A \u0414\u0415\u041B\u0410?"},
      {"Concatenate it.", "cat", "Concatenate it."},  // no word boundaries
      {"Concatenate it.", " cat", std::nullopt},      // the word is searched as passed
      {"A cat. A dog", "cat", "A cat."},
      {"   \u00A0 Padded cat   ", "cat", "Padded cat"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(context_sentence(row.text, row.word), row.want) << row.text << " / " << row.word;
  }
}

TEST(TextMakeSnippet, CutsSeventyCharactersAroundTheMatch) {
  const std::string ell = "\u2026";
  const std::string open = "\u2039\u2039";
  const std::string close = "\u203A\u203A";

  {
    // Of the 200 characters before the match 130 are dropped, and 24 of the 94 after it, so both
    // ends get an ellipsis.
    const std::string text = repeat("x", 200) + "NEEDLE" + repeat("y", 94);
    ASSERT_EQ(count_chars(text), 300);
    EXPECT_EQ(make_snippet(text, "needle"),
              ell + repeat("x", 70) + open + "NEEDLE" + close + repeat("y", 70) + ell);
  }
  {
    // The same in two-byte and three-byte characters: counts are characters, not bytes.
    const std::string text = repeat("\u0436", 200) + "O\u2018ZBEK" + repeat("\u0451", 94);
    EXPECT_EQ(make_snippet(text, "o\u2018zbek"), ell + repeat("\u0436", 70) + open + "O\u2018ZBEK" +
                                                     close + repeat("\u0451", 70) + ell);
  }
  // The limit from both sides: exactly 70 characters of context are shown whole with no ellipsis,
  // while 71 lose one and gain it.
  EXPECT_EQ(make_snippet(repeat("a", 70) + "Q" + repeat("b", 10), "q"),
            repeat("a", 70) + open + "Q" + close + repeat("b", 10));
  EXPECT_EQ(make_snippet(repeat("a", 71) + "Q", "q"), ell + repeat("a", 70) + open + "Q" + close);
  EXPECT_EQ(make_snippet("Q" + repeat("b", 70), "q"), open + "Q" + close + repeat("b", 70));
  EXPECT_EQ(make_snippet("Q" + repeat("b", 71), "q"), open + "Q" + close + repeat("b", 70) + ell);
}

TEST(TextMakeSnippet, MatchingTrimmingAndFallbacks) {
  const std::string ell = "\u2026";
  // The match is marked in the original spelling although case and apostrophes are folded for the
  // search, so positions in the folded text must be mapped back. In the U+0130 row each of the
  // three letters lowers to two characters, and an unmapped offset would land three characters
  // late. Only the first match is marked; without one the trimmed text is returned unmarked.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"Say HELLO", "hello", "Say \u2039\u2039HELLO\u203A\u203A"},
      {"   Hi there", "hi", "\u2039\u2039Hi\u203A\u203A there"},
      {"\u00A0\u00A0x\u3000", "x", "\u2039\u2039x\u203A\u203A"},
      {"\u0130\u0130\u0130 word", "WORD", "\u0130\u0130\u0130 \u2039\u2039word\u203A\u203A"},
      {"\u039F\u0394\u039F\u03A3 \u039A\u0391\u0399", "\u03BF\u03B4\u03BF\u03C2",
       "\u2039\u2039\u039F\u0394\u039F\u03A3\u203A\u203A \u039A\u0391\u0399"},
      {"o\u2018zbek tili", "TILI", "o\u2018zbek \u2039\u2039tili\u203A\u203A"},
      // Any apostrophe finds any other, as the search does.
      {"Bizning o\u2018qituvchi", "O'QITUVCHI", "Bizning \u2039\u2039o\u2018qituvchi\u203A\u203A"},
      {"G`ozal o\u02BBqituvchi", "g\u2019ozal", "\u2039\u2039G`ozal\u203A\u203A o\u02BBqituvchi"},
      {"first cat, second cat", "cat", "first \u2039\u2039cat\u203A\u203A, second cat"},
      {"  hello  ", "absent", "hello"},
      {"ab", "abc", "ab"},
      {"", "x", ""},
      {"Hello world", "", "\u2039\u2039\u203A\u203AHello world"},
      {"", "", "\u2039\u2039\u203A\u203A"},
  };
  for (const auto& [text, query, want] : rows) {
    EXPECT_EQ(make_snippet(text, query), want) << text << " / " << query;
  }

  // With no match the start of the text is shown, up to 140 characters, and the ellipsis appears
  // only when something was cut.
  EXPECT_EQ(make_snippet(repeat("z", 140), "q"), repeat("z", 140));
  EXPECT_EQ(make_snippet(repeat("z", 141), "q"), repeat("z", 140) + ell);
  EXPECT_EQ(make_snippet(repeat("\u0436", 141), "q"), repeat("\u0436", 140) + ell);
  // An empty query counts as a match at position 0, so the 70-character limit after a match
  // applies here and not the 140 of the fallback.
  EXPECT_EQ(make_snippet(repeat("z", 100), ""), "\u2039\u2039\u203A\u203A" + repeat("z", 70) + ell);
}

// Random mixes of awkward pieces, ill-formed bytes included: nothing may crash or read out of
// bounds, and the helpers must agree with each other.
TEST(TextRobustness, SeededRandomTextKeepsInvariants) {
  // Among the pieces are an impossible byte, a sequence cut short, unbalanced tags and letters
  // whose lower-casing changes length or depends on context. Joined at random, they put these next
  // to each other in ways the tables do not list.
  const std::vector<std::string> pieces = {
      "a",        "Z",      "\u03A3", "\u0130",   " ",         "\u00A0",     "\n", ".",
      "?",        "<p>",    "</p>",   "<",        ">",         "&amp;",      "&",  "\xff",
      "\xe2\x80", "\u2018", "\u02BB", "<script>", "</script>", "\U0001F600", "1",  "-"};
  // The fixed seed makes a failure repeatable. The standard defines the output of mt19937 exactly
  // but not that of the distributions, so taking remainders keeps the same texts on every standard
  // library.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    std::string query;
    const int m = static_cast<int>(rng() % 3);
    for (int i = 0; i < m; ++i) query += pieces[rng() % pieces.size()];

    // Collapsing twice must equal collapsing once, leave nothing to trim, and neither join nor
    // split words.
    const std::string collapsed = collapse_whitespace(text);
    EXPECT_EQ(collapse_whitespace(collapsed), collapsed);
    EXPECT_EQ(count_words(collapsed), count_words(text));
    EXPECT_EQ(trim_whitespace(collapsed), collapsed);
    const std::string word = clean_word(text);
    EXPECT_EQ(to_lower(word), word);

    const std::string snippet = make_snippet(text, query);
    // At most 70 characters on each side of the match, plus 6 added ones: two ellipses and four
    // marker characters. The fallback of 140 and one ellipsis fits as well.
    EXPECT_LE(count_chars(snippet), 70 + count_chars(query) + 70 + 6);
    const std::string plain = html_to_text(text);
    // The default block mode must not leave a blank line, whatever the mix of tags and newlines.
    EXPECT_EQ(plain.find("\n\n"), std::string::npos);
    (void)context_sentence(text, query);
    (void)to_lower(text);
  }
}

}  // namespace
}  // namespace pavendor

namespace pavendor {
namespace {

TEST(TextUtf8, ValidityAndLossyRepair) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    bool valid;
    std::string lossy;
  };
  // One replacement character stands for each longest piece that could have begun a valid
  // sequence. E2 80 is a good start cut short, so it gives one; C0 can never start a sequence and
  // A0 cannot follow ED, so those bytes are replaced one by one. The first literal is split before
  // "b" because a \x escape would take that letter as another hex digit.
  const Case cases[] = {
      {"", true, ""},
      {"o\xE2\x80\x98qish", true, "o\xE2\x80\x98qish"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xC0\xAF"
       "b",
       false, "a" + fffd + fffd + "b"},                        // overlong '/'
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"x\xE2\x80", false, "x" + fffd},                        // cut short: one part
      {"\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(utf8_lossy(c.input), c.lossy) << c.input;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
}

TEST(TextUtf8, FromUtf16InEitherByteOrder) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string little_endian;  // the big-endian bytes are these with each pair swapped
    std::string utf8;
  };
  // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. A lone surrogate costs one
  // replacement character and the unit after it is still read. Literals are split before "a" since
  // it is a hex digit.
  const Case cases[] = {
      {"", ""},
      {std::string("\xFF\xFEh\0i\0", 6), "\xEF\xBB\xBFhi"},      // the mark is kept
      {std::string("\x18\x20q\0", 4), "\xE2\x80\x98q"},          // U+2018
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // a surrogate pair: U+1F600
      {std::string("\x3D\xD8"
                   "a\0",
                   4),
       fffd + "a"},  // a lead without its trail
      {std::string("\x00\xDE"
                   "a\0",
                   4),
       fffd + "a"},                          // a trail without its lead
      {std::string("a\0b", 3), "a" + fffd},  // an odd last byte
  };
  for (const auto& c : cases) {
    std::string big = c.little_endian;
    // The bound leaves an odd last byte where it is, so the big-endian form has the same stray
    // byte and the same expected text.
    for (std::size_t i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
    EXPECT_EQ(utf16_to_utf8(c.little_endian, ByteOrder::LittleEndian), c.utf8) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(big, ByteOrder::BigEndian), c.utf8) << c.utf8;
  }
}

TEST(TextUtf8, Utf16WithoutItsMarkIsToldByItsZeroBytes) {
  using enum ByteOrder;
  struct Case {
    std::string bytes;
    std::optional<ByteOrder> order;
  };
  // ASCII characters in UTF-16 have a zero high byte, second in little-endian order and first in
  // big-endian. In the quoted row 5 of 8 units have it, which is enough. One stray NUL in plain
  // text is not, and zeros falling equally on both sides, or nothing but zeros, give no order.
  const Case cases[] = {
      {std::string("h\0i\0", 4), LittleEndian},
      {std::string("\0h\0i", 4), BigEndian},
      // Curly quotes and a Cyrillic letter among Latin ones: still most units.
      {std::string("\x1C\x20O\0k\0a\0y\0\x1D\x20 \0\x34\x04", 16), LittleEndian},
      {std::string("h\0i\0!", 5), std::nullopt},  // an odd count of bytes
      {std::string("The harbour\0 was quiet.\n", 24), std::nullopt},
      {std::string(8, '\0'), std::nullopt},
      {std::string("ab\0\0cd\0\0", 8), std::nullopt},
      {"plain text", std::nullopt},
      {"", std::nullopt},
      // Mostly letters of other scripts: no zeros to go by, so it is not UTF-16 to this test.
      {std::string("\x34\x04\x30\x04", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString escapes NULs and control bytes, which would garble the message if streamed
    // raw.
    EXPECT_EQ(bomless_utf16_order(c.bytes), c.order) << ::testing::PrintToString(c.bytes);
  }
}

TEST(TextUtf8, FromWindows1252) {
  // Bytes A0 to FF keep their number as the code point, while 80 to 9F need a table: 93 becomes
  // U+201C. Bytes below 80 pass through unchanged, NUL and 7F included.
  const std::vector<TextCase> cases = {
      {"The \x93harbour\x94 caf\xE9", "The \u201Charbour\u201D caf\u00E9"},
      {"\x80\x85\x8A\x9F\xA0\xFF", "\u20AC\u2026\u0160\u0178\u00A0\u00FF"},
      // The five bytes the code page leaves unassigned.
      {"\x81\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string("a\0\x7F", 3), std::string("a\0\x7F", 3)},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(windows_1252_to_utf8(in), want) << in;
}

}  // namespace
}  // namespace pavendor
