// Converts a 1 MB Markdown file to note HTML and that HTML back to Markdown, and converts the
// same file with the cmark library in the same run. Prints the median of each and the ratio.
// Usage: markdown_bench [runs] [file]  (without a file, a mixed 1 MB document is written to a
// temporary folder first). scripts/bench_markdown.sh installs cmark, builds and runs it.

#include <cmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "markdown.hpp"

namespace fs = std::filesystem;

namespace {

// The loop in make_document checks this before each section, so the document ends at the first
// section boundary at or past this size and slightly exceeds it.
constexpr std::size_t kDocumentBytes = 1'000'000;

// A note-like document: headings, paragraphs with marks and links, lists, quotes, code.
std::string make_document() {
  static const std::vector<std::string> kWords = {
      "learn", "word",  "river", "quickly", "because", "travel", "light",   "morning",
      "book",  "speak", "write", "often",   "garden",  "listen", "careful", "question"};
  // The seed is fixed, so a given build writes the same document in every run and timings can be
  // compared.
  std::mt19937 random(42);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto sentence = [&] {
    std::string out;
    // pick(10) yields 0 to 9, so a sentence has 6 to 15 words.
    const std::size_t count = 6 + pick(10);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& word = kWords[pick(kWords.size())];
      if (i > 0) out += ' ';
      // Cases 0 to 4 each wrap the word in one kind of mark, so about 5 words in 12 are marked and
      // the other 7 stay plain.
      switch (pick(12)) {
        case 0:
          out += "**" + word + "**";
          break;
        case 1:
          out += "*" + word + "*";
          break;
        case 2:
          out += "`" + word + "`";
          break;
        case 3:
          out += "[" + word + "](https://example.org/" + word + "?a=1&b=2)";
          break;
        case 4:
          out += "~~" + word + "~~";
          break;
        default:
          out += word;
      }
    }
    return out + ".";
  };
  std::string doc;
  while (doc.size() < kDocumentBytes) {
    doc += "## " + sentence() + "\n\n";
    for (int i = 0; i < 3; ++i) doc += sentence() + " " + sentence() + "\n" + sentence() + "\n\n";
    for (int i = 0; i < 4; ++i) doc += "- " + sentence() + "\n";
    doc += "\n";
    for (int i = 0; i < 3; ++i) doc += std::to_string(i + 1) + ". " + sentence() + "\n";
    doc += "\n> " + sentence() + "\n\n```\nif (a < b && c > d) { return \"x\"; }\n```\n\n---\n\n";
  }
  return doc;
}

// Each call is timed on its own and the middle time is returned, so a few slow runs do not move
// the result. runs must be at least 1, or there is no middle element to read.
double median_ms(int runs, const std::function<std::size_t()>& convert) {
  std::vector<double> times;
  std::size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink += convert();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // Summing and testing the sizes keeps the conversions' results in use. A total of zero means no
  // call produced output, and the program aborts.
  if (sink == 0) std::abort();
  std::sort(times.begin(), times.end());
  // With 21 runs this is index 10, the true middle; with an even count such as 4 it is index 2,
  // the upper of the two middle values.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max turns that into one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  fs::path file;
  fs::path scratch;
  if (argc > 2) {
    file = argv[2];
  } else {
    scratch = fs::temp_directory_path() / fmt::format("pavendor-markdown-bench-{}", getpid());
    fs::create_directories(scratch);
    file = scratch / "document.md";
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before the file is opened for reading.
    std::ofstream(file, std::ios::binary) << make_document();
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string markdown = buffer.str();
  // scratch is set only when the document was generated, so a file named by the user is never
  // deleted.
  if (!scratch.empty()) fs::remove_all(scratch);

  // Converted once outside the timing, as the input for the reverse conversion.
  const std::string html = pavendor::markdown_to_html(markdown);
  const double to_html =
      median_ms(runs, [&] { return pavendor::markdown_to_html(markdown).size(); });
  const double to_markdown =
      median_ms(runs, [&] { return pavendor::html_to_markdown("Title", html).size(); });
  const double peer = median_ms(runs, [&] {
    // cmark returns a malloc'd, null-terminated string that the caller must free. Freeing it
    // inside the lambda counts its release in the time, as the destruction of the returned string
    // is counted for the other converter.
    char* out = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
    const std::size_t size = std::strlen(out);
    std::free(out);
    return size;
  });

  fmt::print("file: {} ({} bytes), {} runs, medians\n", file.string(), markdown.size(), runs);
  fmt::print("markdown -> html   pavendor {:8.2f} ms   cmark {} {:8.2f} ms   ratio {:.2f}\n",
             to_html, cmark_version_string(), peer, to_html / peer);
  fmt::print("html -> markdown   pavendor {:8.2f} ms   ({} bytes of html)\n", to_markdown,
             html.size());
  return 0;
}
