// Note export: never crashes, writes a file that ends with a line feed (valid UTF-8 for valid
// input) and imports back as well-formed note HTML, and costs time in proportion to its input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/note_dialect.hpp"
#include "linear_guard.hpp"
#include "markdown.hpp"
#include "text.hpp"

namespace {

const pavendor::fuzzing::LinearGuard& guard() {
  static const pavendor::fuzzing::LinearGuard instance(
      [](std::string_view input) { (void)pavendor::html_to_markdown("Title", input); },
      "<p>Packed <strong>warm</strong> clothes and a <em>map</em> of <a "
      "href=\"https://maps.example/?q=old&amp;z=3\">the city</a>.</p><ul><li><p>tickets "
      "<mark>now</mark></p></li></ul><ol><li><p>train</p></li></ol><blockquote><p>Travel "
      "light.</p></blockquote><pre><code>a &lt; b</code></pre>");
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::string_view piece :
       {"<p>", "<p>a", "<ol><li>a", "<ul><li><p>a", "<pre>a", "<blockquote>a<br>", "<a href=\"",
        "<a href=\"https://x\">", "</a>", "<", "\"", "&amp;", "<h1>a"}) {
    guard().check(piece, 100'000);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string markdown = pavendor::html_to_markdown("Title", html);
  if (!markdown.starts_with("# Title\n\n") || !markdown.ends_with('\n')) std::abort();
  if (pavendor::is_valid_utf8(html) && !pavendor::is_valid_utf8(markdown)) std::abort();
  const std::string imported = pavendor::markdown_to_html(markdown);
  const std::string fault = pavendor::testing::note_dialect_fault(imported);
  if (!fault.empty()) {
    std::fprintf(stderr, "export does not import as note HTML: %s\n%s\n", fault.c_str(),
                 imported.c_str());
    std::abort();
  }
  (void)pavendor::html_to_plain_text("Title", html);
  // Timing a long repeat of every input would slow the search a hundredfold; one in 32 keeps
  // the check on inputs from every stage of the run.
  static std::size_t runs = 0;
  if (++runs % 32 == 0) guard().check(html);
  return 0;
}
