#pragma once

#include <array>
#include <span>
#include <string_view>

// The six graded word lists that the level estimate reads, built into the program from
// data/cefr at build time.
namespace pavendor::dictionary {

// A1, A2, B1, B2, C1 and C2 in that order; each list is in alphabetical order and holds
// lower-case ASCII words, and no word is in two lists.
const std::array<std::span<const std::string_view>, 6>& cefr_word_lists();

}  // namespace pavendor::dictionary
