# Writes the six graded word lists (data/cefr/a1.txt ... c2.txt) into a C++ source that defines
# pavendor::dictionary::cefr_word_lists(). Only lower-case ASCII words are accepted, so no line of
# a list can change the generated code.
# Usage: cmake -DLIST_DIR=<data/cefr> -DOUTPUT=<cefr_words.cpp> -P embed_word_lists.cmake

set(levels a1 a2 b1 b2 c1 c2)
set(source "// Generated from data/cefr by tools/embed_word_lists.cmake.\n")
string(APPEND source "#include \"services/cefr_words.hpp\"\n\n#include <vector>\n\n")
string(APPEND source "#include \"services/text_rows.hpp\"\n\nnamespace pavendor::dictionary {\nnamespace {\n\n")
foreach(level IN LISTS levels)
  set(path ${LIST_DIR}/${level}.txt)
  file(STRINGS ${path} words)
  string(APPEND source "// One word a line.\nconstexpr std::string_view k_${level} =\n")
  foreach(word IN LISTS words)
    if(NOT word MATCHES "^[a-z]+$")
      message(FATAL_ERROR "${path}: \"${word}\" is not a lower-case ASCII word")
    endif()
    string(APPEND source "    \"${word}\\n\"\n")
  endforeach()
  string(APPEND source "    \"\";\n\n")
endforeach()
string(APPEND source "}  // namespace\n\n")
string(APPEND source [=[
const std::array<std::span<const std::string_view>, 6>& cefr_word_lists() {
  static const auto words = [] {
    std::array<std::vector<std::string_view>, 6> built;
    const std::array<std::string_view, 6> texts{k_a1, k_a2, k_b1, k_b2, k_c1, k_c2};
    for (std::size_t level = 0; level < texts.size(); ++level) {
      for_each_text_row<1>(texts[level],
                           [&](const auto& fields) { built[level].push_back(fields[0]); });
    }
    return built;
  }();
  static const std::array<std::span<const std::string_view>, 6> lists{
      words[0], words[1], words[2], words[3], words[4], words[5]};
  return lists;
}

]=])
string(APPEND source "}  // namespace pavendor::dictionary\n")

file(WRITE ${OUTPUT}.new "${source}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
