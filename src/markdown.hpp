#pragma once

#include <optional>
#include <string>
#include <string_view>

// Conversions between the note HTML dialect (what the note editor writes and reads back) and
// Markdown or plain text. All of them are pure: no state, no input or output, no failure.
//
// The dialect: top-level blocks `p`, `h1`..`h3`, `ul`/`ol` of `li` (each holding blocks, a `p`
// first), `blockquote` (holding blocks), `pre` holding one `code`, `hr`; inline `br` and the
// marks `strong`, `em`, `u`, `s`, `code`, `a href`, `mark`, `span`. No text stands between
// blocks and none is written between elements.
namespace pavendor {

// "&", "<", ">", the double quote and the apostrophe as "&amp;", "&lt;", "&gt;", "&quot;" and
// "&#39;"; everything else unchanged.
std::string escape_html(std::string_view text);

// The link target trimmed and escaped, when it is an http, https or mailto address free of
// double quotes, angle brackets and spaces; none otherwise.
std::optional<std::string> safe_link_url(std::string_view target);

// Replaces each pair of `marker` in escaped inline HTML with `open`, the text between them and
// `close`; a pair holding only white space stays as written. Markers inside tags written by an
// earlier step (a link's address) are not markers.
std::string replace_marker_pairs(std::string_view html, std::string_view marker,
                                 std::string_view open, std::string_view close);

// The HTML of one heading, quote, list item or paragraph line, taken in pieces of 20,000
// characters: each piece escaped, then code spans, links, "**", "~~", "==" and "*" in that order,
// paired within the piece. Nothing of the line is left out.
std::string markdown_inline(std::string_view text);

// Markdown text as note HTML: headings of level 1 to 3, flat bullet and numbered lists,
// one-line quotes, fenced code, rules and paragraphs; never empty.
std::string markdown_to_html(std::string_view markdown);

// The Markdown file of a note: "# " and the trimmed title when it is not blank, then the body's
// blocks; ends with exactly one line feed.
std::string html_to_markdown(std::string_view title, std::string_view html);

// The plain text file of a note: the trimmed title and an empty line when the title is not
// blank, then the body's text one block per line.
std::string html_to_plain_text(std::string_view title, std::string_view html);

}  // namespace pavendor
