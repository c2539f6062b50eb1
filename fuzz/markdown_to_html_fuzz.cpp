// Markdown import: never crashes, always writes well-formed note HTML (valid UTF-8 for valid
// input), and costs time in proportion to its input, however repetitive.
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
      [](std::string_view input) { (void)pavendor::markdown_to_html(input); },
      "Packed **warm** clothes and a *map* of [the city](https://maps.example/?q=old&z=3) for "
      "the `trip`.\n- tickets and ==passport==\n1. train\n> Travel light.\n\n");
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::string_view piece : {">", "*", "**", "`", "[", "[](", "](", "`[", "==", "~~", "> ",
                                 "- a\n", "x  \n", "```\n", "# a\n", "&"}) {
    guard().check(piece, 100'000);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const std::string html = pavendor::markdown_to_html(markdown);
  const std::string fault = pavendor::testing::note_dialect_fault(html);
  if (!fault.empty()) {
    std::fprintf(stderr, "not note HTML: %s\n%s\n", fault.c_str(), html.c_str());
    std::abort();
  }
  if (pavendor::is_valid_utf8(markdown) && !pavendor::is_valid_utf8(html)) std::abort();
  // Timing a long repeat of every input would slow the search a hundredfold; one in 32 keeps
  // the check on inputs from every stage of the run.
  static std::size_t runs = 0;
  if (++runs % 32 == 0) guard().check(markdown);
  return 0;
}
