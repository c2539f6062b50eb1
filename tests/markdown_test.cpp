/*
 * Pins down the conversion between Markdown and the HTML dialect notes are stored in, in both
 * directions, plus the escaping, link and entity helpers underneath. Most tests walk a table of
 * inputs and exact outputs; HTML made from Markdown is also passed to note_dialect_fault, which
 * must report nothing. The round-trip tests chain the two directions, first on one handwritten
 * document and then on seeded random ones. The last test times both directions on repetitive input
 * against ordinary prose, so a step whose cost grows with the square of the input fails here even
 * when its output is right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "markdown.hpp"
#include "support/note_dialect.hpp"
#include "support/values.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using testing::note_dialect_fault;
using testing::repeat;

// One table row. The fields name a direction only loosely: the HtmlToMarkdown mark tests reuse the
// type with HTML as input and Markdown as expected.
struct MarkdownCase {
  std::string input;
  std::string expected;
};

TEST(MarkdownToHtml, Blocks) {
  // Heading depth is capped at three, so four hashes and six hashes both give h3. Seven hashes, or
  // a hash with no blank after it, leave the line a paragraph, and "##   " has no title left once
  // trimmed, so it stays the text "##". Input without any text still gives one empty paragraph,
  // never an empty result.
  const MarkdownCase cases[] = {
      {"", "<p></p>"},
      {"\n  \n\t\n", "<p></p>"},
      {"# Title", "<h1>Title</h1>"},
      {"  ##   Spaced title  ", "<h2>Spaced title</h2>"},
      {"#### Deep", "<h3>Deep</h3>"},
      {"###### Six", "<h3>Six</h3>"},
      {"####### Seven", "<p>####### Seven</p>"},
      {"#Tag", "<p>#Tag</p>"},
      {"##   ", "<p>##</p>"},
      // Lists are flat, their numbers dropped, and a change of kind starts a new list.
      {"- a\n* b\n1. c", "<ul><li><p>a</p></li><li><p>b</p></li></ul><ol><li><p>c</p></li></ol>"},
      {"7) seven\n8. eight", "<ol><li><p>seven</p></li><li><p>eight</p></li></ol>"},
      {"- a\n    + b\nafter", "<ul><li><p>a</p></li><li><p>b</p></li></ul><p>after</p>"},
      {"- a\n\n- b", "<ul><li><p>a</p></li></ul><ul><li><p>b</p></li></ul>"},
      {"1.no\n-no", "<p>1.no -no</p>"},
      // Paragraph lines keep their leading white space and join by a blank or a hard break.
      {"one\ntwo", "<p>one two</p>"},
      {"one  \ntwo   \nthree", "<p>one<br>two<br>three</p>"},
      {"  indented\nnext", "<p>  indented next</p>"},
      {"para\n- item\nmore", "<p>para</p><ul><li><p>item</p></li></ul><p>more</p>"},
      {"text\n---", "<p>text</p><hr>"},
      // Quotes are one line each.
      {"> a\n> b", "<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote>"},
      {">>", "<blockquote><p>&gt;</p></blockquote>"},
      {">", "<blockquote><p></p></blockquote>"},
      {">close  ", "<blockquote><p>close</p></blockquote>"},
      // Code keeps everything as text until either fence.
      {"```js\n<b>\n\n```", "<pre><code>&lt;b&gt;</code></pre>"},
      {"```\n# no heading\n- no list\n\n> no quote\n~~~",
       "<pre><code># no heading\n- no list\n\n&gt; no quote</code></pre>"},
      {"  ~~~\n  kept indent\n```", "<pre><code>  kept indent</code></pre>"},
      {"before\n```\nnever closed\n\nstill code\n",
       "<p>before</p><pre><code>never closed\n\nstill code</code></pre>"},
      {"- item\n```\nx\n```", "<ul><li><p>item</p></li></ul><pre><code>x</code></pre>"},
      {"***", "<hr>"},
      {"___\n---", "<hr><hr>"},
      {"****", "<p>****</p>"},
      {"- a\n***\n- b", "<ul><li><p>a</p></li></ul><hr><ul><li><p>b</p></li></ul>"},
      {"a\r\nb\r\n\r\n# c\r\r\n", "<p>a b</p><h1>c</h1>"},
      {"<&\"'", "<p>&lt;&amp;&quot;&#39;</p>"},
  };
  // The checks are EXPECT, not ASSERT, so one broken row does not hide the others; the streamed
  // input tells which row failed.
  for (const auto& c : cases) {
    const std::string html = markdown_to_html(c.input);
    EXPECT_EQ(html, c.expected) << c.input;
    // Once the row above matches, this checks the table itself: an expected value outside the
    // dialect fails here even though the converter produced exactly that.
    EXPECT_EQ(note_dialect_fault(html), "") << c.input;
  }
}

TEST(MarkdownToHtml, InlineMarksAndLinks) {
  const MarkdownCase cases[] = {
      {"**bold** and *it* and ~~gone~~ and ==lit== and `code`",
       "<strong>bold</strong> and <em>it</em> and <s>gone</s> and <mark>lit</mark> and "
       "<code>code</code>"},
      {"** **", "** **"},
      {"a * b", "a * b"},
      {"**unpaired", "**unpaired"},
      {"snake_case_name", "snake_case_name"},
      // Later steps see the output of earlier ones.
      {"`*x*`", "<code><em>x</em></code>"},
      {"**[link](https://x.org)**", "<strong><a href=\"https://x.org\">link</a></strong>"},
      {"[**b**](https://x.org)", "<a href=\"https://x.org\"><strong>b</strong></a>"},
      {"[docs](https://x.com/?a=1&b=2)", "<a href=\"https://x.com/?a=1&amp;b=2\">docs</a>"},
      // Entity-like text typed in an address is kept as typed: decoded once, never twice.
      {"[x](https://a.io/?q=&lt;&nbsp;&apos;&amp;)",
       "<a href=\"https://a.io/?q=&amp;lt;&amp;nbsp;&amp;apos;&amp;amp;\">x</a>"},
      {"[Mail]( MAILTO:a@b.uz )", "<a href=\"MAILTO:a@b.uz\">Mail</a>"},
      {"[x](HTTP://A.B)", "<a href=\"HTTP://A.B\">x</a>"},
      {"[x](ftp://host/f)", "x"},
      {"[x](https://a b)", "x"},
      {"[x](https://a.com/?q=\"y\")", "x"},
      {"[x](javascript:alert(1))", "x)"},
      {"[x](https://a.com/(b)c) tail", "<a href=\"https://a.com/(b\">x</a>c) tail"},
      {"[a [b](https://z.io)", "<a href=\"https://z.io\">a [b</a>"},
      {"[no link] [here](", "[no link] [here]("},
      {"[a](b [c](https://d.io)", "a"},
      {"a < b & \"c\" 'd'", "a &lt; b &amp; &quot;c&quot; &#39;d&#39;"},
      // Marks never reach into a link's address, and a pair that would enclose half of an
      // element is split around it instead of crossing it.
      {"[x](https://a.io/*b*)", "<a href=\"https://a.io/*b*\">x</a>"},
      {"[x](https://a.io/**) and **bold", "<a href=\"https://a.io/**\">x</a> and **bold"},
      {"**a *b** c*", "<strong>a <em>b</em></strong><em> c</em>"},
      {"[`a](https://x.io) b`", "<a href=\"https://x.io\"><code>a</code></a><code> b</code>"},
      {"[a](http://`x) y` z", "a y z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown_inline(c.input), c.expected) << c.input;
    // None of these inputs starts a block, so the full conversion must add a paragraph around the
    // inline result and change nothing else. A difference between the two checks points at the
    // block step rather than the marks.
    const std::string html = markdown_to_html(c.input);
    EXPECT_EQ(html, "<p>" + c.expected + "</p>") << c.input;
    EXPECT_EQ(note_dialect_fault(html), "") << c.input;
  }
}

// A paragraph written on one line (as a note's own export writes it) comes back whole; marks pair
// within pieces of 20,000 characters, which bounds the work a line can ask for.
TEST(MarkdownToHtml, ALongLineIsKeptWholeAndMarkedInPieces) {
  // 45,000 characters make two full pieces and a rest of 5,000. The seams must leave no trace in
  // the joined output.
  EXPECT_EQ(markdown_to_html(repeat("a", 45'000)), "<p>" + repeat("a", 45'000) + "</p>");
  // Characters, not bytes: a two-byte letter counts once, and no piece ends inside one.
  EXPECT_EQ(markdown_inline(repeat("\xC3\xA9", 20'001)), repeat("\xC3\xA9", 20'001));
  // Each line is five characters longer than a piece. The newline between them still becomes
  // exactly one blank, and the cut inside each line adds none.
  const std::string line = repeat("b", 20'005);
  EXPECT_EQ(markdown_to_html(line + "\n" + line),
            "<p>" + repeat("b", 20'005) + " " + repeat("b", 20'005) + "</p>");
  // Marks inside a piece pair; a pair across the edge of two pieces (after 20,000 characters, in
  // "yy|zz") stays as written.
  const std::string fill = repeat("c", 19'989);
  // The count behind the edge: 19,989 fill characters, a blank, "**x**" and another blank make
  // 19,996; the opening "**" brings 19,998 and "yy" exactly 20,000. The closing marker therefore
  // falls into the next piece and finds no partner. Comparing inside EXPECT_TRUE keeps a failure
  // from printing two strings of 20,000 characters.
  EXPECT_TRUE(markdown_inline(fill + " **x** **yyzz**") == fill + " <strong>x</strong> **yyzz**");
}

TEST(MarkdownHelpers, EscapeAndSafeLinks) {
  // Only the five characters with a meaning in HTML text or attributes are replaced. The two bytes
  // of the accented letter pass through untouched, as replacing bytes of a multi-byte character
  // would break the UTF-8.
  EXPECT_EQ(escape_html("a&b<c>d\"e'f\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&#39;f\xC3\xA9");
  // An expected value of nullopt means the address is refused. Otherwise it is the trimmed address
  // already escaped for an href attribute, so a caller must not escape it again.
  struct LinkCase {
    std::string target;
    std::optional<std::string> expected;
  };
  // Blanks around an address are trimmed, including the multi-byte em space of the second row.
  // Inside it, an ampersand or apostrophe is escaped, while a blank, a double quote or "<" refuses
  // the whole address. An address without a scheme, such as "//x.org", is refused too, since it
  // would take its scheme from the page.
  const LinkCase cases[] = {
      {"https://x.org/a?b=1&c=2", "https://x.org/a?b=1&amp;c=2"},
      {"\xE2\x80\x83http://x.org\t", "http://x.org"},
      {"mailto:me@x.org", "mailto:me@x.org"},
      {"https://x.org/it's", "https://x.org/it&#39;s"},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"//x.org", std::nullopt},
      {"https://x.org/a b", std::nullopt},
      {"https://x.org/\"", std::nullopt},
      {"https://x.org/<", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_link_url(c.target), c.expected) << c.target;
  // Only the first pair encloses text. The next two markers hold a blank between them and stay as
  // written, and the second of them is not used again to open "=b=".
  EXPECT_EQ(replace_marker_pairs("=a= = =b=", "=", "<i>", "</i>"), "<i>a</i> = =b=");
}

TEST(HtmlToMarkdown, Blocks) {
  // The title is separate from the body because export writes it as a level-one heading above the
  // text; a title that is blank after trimming adds no heading.
  struct MdCase {
    std::string title;
    std::string html;
    std::string expected;
  };
  // Export writes its own numbering, so start="4" still begins at "1.", and an outer list goes on
  // with "2." after a nested one. Trailing blank lines shrink to a single newline at the end. A
  // ">" inside a quoted attribute does not end the tag, and the unfinished "<b" at the end of
  // input still counts as bold, which is where the closing "**" comes from.
  const MdCase cases[] = {
      {"Plan", "<p>Hello</p>", "# Plan\n\nHello\n"},
      {"  Plan \n", "<p>Hello</p>", "# Plan\n\nHello\n"},
      {" \t ", "<p>Hello</p>", "Hello\n"},
      {"", "<p>a</p><p>b</p>", "a\n\nb\n"},
      {"", "<ul><li><p>a</p></li><li><p>b</p></li></ul><p>after</p>", "- a\n- b\n\nafter\n"},
      {"", "<ol start=\"4\"><li><p>a</p></li><li><p>b</p></li></ol>", "1. a\n2. b\n"},
      // A nested list comes out flat; each list keeps its own numbering.
      {"", "<ol><li><p>a</p><ul><li><p>x</p></li></ul></li><li><p>b</p></li></ol>",
       "1. a\n- x\n\n2. b\n"},
      {"", "<h2>Sub</h2><h6>Small</h6><p>x</p>", "## Sub\n\n###### Small\n\nx\n"},
      {"", "<blockquote><p>q<br>r</p></blockquote>", "> q  \n> r\n"},
      {"", "<pre><code class=\"language-js\">if (a &lt; b)\n  go();</code></pre><p>x</p>",
       "```\nif (a < b)\n  go();\n```\n\n\nx\n"},
      {"", "<p>one</p><hr><p>two</p>", "one\n\n---\n\ntwo\n"},
      {"", "<p>a<br>b</p>", "a  \nb\n"},
      {"", "<p>a&nbsp;b &apos; &amp;lt; &#39; &quot;</p>", "a b &apos; &lt; ' \"\n"},
      {"", "<p>*not* # escaped</p>", "*not* # escaped\n"},
      // Unbalanced and unterminated markup still gives text.
      {"", "<p>a</li></ul><p>b", "a\n\n\nb\n"},
      {"", "<p title=\"x>y\">t</p><p>u<b", "t\n\nu**\n"},
      {"", "<P>Upper</P><BR/>", "Upper\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_markdown(c.title, c.html), c.expected) << c.html;
  }
}

TEST(HtmlToMarkdown, MarksAndLinks) {
  // Underline, highlight and span come out as bare text. Import does turn "==lit==" into a mark
  // element, so a highlight is lost on export, and the round-trip document below contains none. An
  // address that is refused or missing leaves the label without brackets. An href whose quote
  // never closes swallows the rest of the input, so "open" does not appear at all.
  const MarkdownCase cases[] = {
      {"<p><strong>b</strong> <b>b</b> <em>i</em> <i>i</i> <s>s</s> <del>d</del> "
       "<strike>k</strike> <code>c</code></p>",
       "**b** **b** *i* *i* ~~s~~ ~~d~~ ~~k~~ `c`\n"},
      {"<p><u>u</u> <mark class=\"hl\" data-color=\"green\">m</mark> <span class=\"listen\" "
       "data-listening=\"correct\">l</span></p>",
       "u m l\n"},
      {"<p><a href=\"https://x.com/?a=1&amp;b=2\" target=\"_blank\" "
       "rel=\"noopener noreferrer nofollow\">site</a></p>",
       "[site](https://x.com/?a=1&b=2)\n"},
      {"<p><A HREF='mailto:a@b.uz'>mail</A></p>", "[mail](mailto:a@b.uz)\n"},
      {"<p><a href=\"javascript:alert(1)\">bad</a> <a href=https://x.org>bare</a> "
       "<a href=\"https://x.org>open</a></p>",
       "bad bare\n"},
      {"<p><a>plain</a> after</p>", "plain after\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown("", c.input), c.expected) << c.input;
}

TEST(HtmlToPlainText, TitleAndBody) {
  EXPECT_EQ(html_to_plain_text("Plan", "<p>Hello</p>"), "Plan\n\nHello\n");
  // Plain text carries no list markers and no heading signs, and entities are decoded. The ending
  // depends on the last block: a paragraph leaves a newline, the list here does not.
  EXPECT_EQ(html_to_plain_text(" ", "<h1>A</h1><ul><li><p>b &amp; c</p></li></ul>"), "A\nb & c");
}

TEST(DecodeEntities, SixEntitiesOnceEach) {
  EXPECT_EQ(decode_entities("&lt;&gt;&quot;&#39;&nbsp;&amp;"), "<>\"' &");
  // Decoding is a single pass: "&amp;lt;" gives "&lt;", and that result is not read again. If it
  // were, text that shows an entity would turn into markup characters. Names outside the six,
  // hexadecimal forms and an "&amp" without its semicolon stay as typed.
  EXPECT_EQ(decode_entities("&amp;lt; &apos; &#x27; & &amp"), "&lt; &apos; &#x27; & &amp");
}

// What a note written in Markdown looks like after import and export.
TEST(MarkdownRoundTrip, ImportThenExportKeepsTheDocument) {
  // The document is written exactly as export spaces it, including the two empty lines after a
  // quote and after a code block. Equality below is byte for byte, so a change to the exporter's
  // spacing has to be made here as well.
  const std::string document =
      "# Trip\n\n"
      "Packed **warm** clothes and a *map*  \n"
      "of [the city](https://maps.example/?q=old&z=3).\n\n"
      "- tickets\n- passport\n\n"
      "1. train\n2. hotel\n\n"
      "> Travel light.\n\n\n"
      "```\nlet x = a < b;\n```\n\n\n"
      "---\n\n"
      "Done ~~today~~ `now`.\n";
  const std::string html = markdown_to_html(document);
  ASSERT_EQ(note_dialect_fault(html), "");
  // "# Trip" is already in the HTML as a heading. A title passed here would add a second one above
  // it.
  const std::string exported = html_to_markdown("", html);
  EXPECT_EQ(exported, document);
  // Follows by itself when the export equals the document. When the two differ, this tells whether
  // only the spelling changed or the meaning too.
  EXPECT_EQ(markdown_to_html(exported), html);
}

// Seeded random Markdown built from the pieces the converter reacts to. Every result must be
// dialect HTML, and exporting it and importing the file again must be too.
TEST(MarkdownRoundTrip, RandomDocumentsStayInTheDialect) {
  // A piece listed twice, like the newline and ">", is drawn twice as often. Each multi-byte
  // character is one whole piece, so the input is valid UTF-8 and any invalid output must come
  // from the converter cutting a character.
  static const std::vector<std::string> kPieces = {"#",
                                                   "# ",
                                                   "### ",
                                                   "####### ",
                                                   ">",
                                                   "> ",
                                                   "- ",
                                                   "* ",
                                                   "+ ",
                                                   "1. ",
                                                   "2) ",
                                                   "```",
                                                   "~~~",
                                                   "---",
                                                   "***",
                                                   "**",
                                                   "*",
                                                   "~~",
                                                   "==",
                                                   "`",
                                                   "[",
                                                   "](",
                                                   ")",
                                                   "https://x.io/",
                                                   "mailto:a@b",
                                                   "javascript:",
                                                   "a",
                                                   "word",
                                                   " ",
                                                   "  ",
                                                   "\t",
                                                   "\n",
                                                   "\n",
                                                   "\r\n",
                                                   "<",
                                                   ">",
                                                   "&",
                                                   "&amp;",
                                                   "\"",
                                                   "'",
                                                   "\xC3\xA9",
                                                   "\xE2\x80\x83",
                                                   "\xEF\xBB\xBF",
                                                   "_"};
  // The fixed seed makes every run draw the same documents, so a failure comes back when the test
  // is run again with the same standard library.
  std::mt19937 random(20240611);
  // Both bounds of this distribution are inclusive, hence the minus one; without it, an index past
  // the last piece could be drawn.
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 3000; ++round) {
    std::string markdown;
    // The length is drawn once, when the inner loop starts, and then counted down. A length of 0
    // is possible and tests the empty document.
    for (int n = length(random); n > 0; --n) markdown += kPieces[piece(random)];
    const std::string html = markdown_to_html(markdown);
    ASSERT_EQ(note_dialect_fault(html), "") << markdown << "\n=> " << html;
    ASSERT_TRUE(is_valid_utf8(html));
    const std::string exported = html_to_markdown("T", html);
    ASSERT_TRUE(exported.ends_with('\n'));
    // The second HTML is only checked for the dialect, not compared with the first: the title adds
    // a heading, and export drops what Markdown cannot say, so the two may rightly differ.
    const std::string again = markdown_to_html(exported);
    ASSERT_EQ(note_dialect_fault(again), "") << exported << "\n=> " << again;
  }
}

// Best of three, in seconds: a busy machine may stall any one run.
double best_time(const std::function<void()>& run) {
  // Starts far above any real run, so the first measurement always replaces it.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// `piece` repeated into lines of at most `line_bytes`, about `total` bytes in all.
std::string lines_of(std::string_view piece, std::size_t total, std::size_t line_bytes) {
  std::string out;
  std::string line;
  while (out.size() < total) {
    // A piece must fit into line_bytes, or each line would stay empty. Lines are added whole, so
    // the result can pass the total: with 100,000 byte lines and a total of 131,072, two lines are
    // needed and the text is 200,002 bytes long.
    line.clear();
    while (line.size() + piece.size() <= line_bytes) line += piece;
    out += line;
    out += '\n';
  }
  return out;
}

// Long runs of one construct (100,000 nested ">" or "*", thousands of open brackets or
// elements) must cost about what ordinary text of the same size costs; a step that rescans
// what it has seen costs hundreds of times more.
TEST(MarkdownConversions, RepetitiveInputCostsAboutAsMuchAsProse) {
  constexpr std::size_t kBytes = 128 * 1024;
  std::string prose;
  while (prose.size() < kBytes) {
    prose +=
        "Packed **warm** clothes and a *map* of [the city](https://maps.example/?q=old&z=3) "
        "for the `trip`.\n- tickets and ==passport==\n1. train\n> Travel light.\n\n";
  }
  // The HTML baseline is the converter's own output for the prose, which holds the same mix of
  // marks, links, lists and quotes as the Markdown baseline.
  const std::string prose_html = markdown_to_html(prose);
  const double markdown_baseline = best_time([&] { (void)markdown_to_html(prose); });
  const double html_baseline = best_time([&] { (void)html_to_markdown("t", prose_html); });

  struct Pattern {
    std::string piece;
    std::size_t line_bytes;  // 0: HTML in one piece
  };
  // The short line lengths make many small blocks instead of one long line. "- a" with its newline
  // is 4 bytes, so 131,072 bytes hold 32,768 list items, and lines of "```" open and close code
  // blocks in turn.
  const Pattern patterns[] = {
      {">", 100'000},
      {"*", 100'000},
      {"[", 20'000},
      {"[](", 20'000},
      {"`[", 20'000},
      {"**a *b ", 20'000},
      {"- a", 4},
      {"x  ", 4},
      {"```", 3},
      {"<p>", 0},
      {"<p>a", 0},
      {"<ol><li>a", 0},
      {"<pre>a", 0},
      {"<a href=\"", 0},
      {"<blockquote>a<br>", 0},
      {"<a href=\"https://x\">", 0},
  };
  for (const auto& p : patterns) {
    const bool html = p.line_bytes == 0;
    // For HTML, one line of twice the total already passes the total, so the input is a single
    // unbroken run with one newline at its end.
    const std::string input = lines_of(p.piece, kBytes, html ? 2 * kBytes : p.line_bytes);
    const double took = best_time([&] {
      if (html) {
        (void)html_to_markdown("t", input);
      } else {
        (void)markdown_to_html(input);
      }
    });
    const double baseline = html ? html_baseline : markdown_baseline;
    // A rescanning step costs hundreds of times the baseline here, seconds at least.
    EXPECT_LT(took, 50 * baseline + 1.0)
        << "pattern " << p.piece << ": " << took << " s against " << baseline << " s";
  }
}

}  // namespace
}  // namespace pavendor
