# Writes the six graded word lists (data/cefr/a1.txt ... c2.txt) into a C++ source that defines
# pavendor::dictionary::cefr_word_lists(). Only lower-case ASCII words are accepted, so no line of
# a list can change the generated code.
# Usage: cmake -DLIST_DIR=<data/cefr> -DOUTPUT=<cefr_words.cpp> -P embed_word_lists.cmake

set(levels a1 a2 b1 b2 c1 c2)
set(source "// Generated from data/cefr by tools/embed_word_lists.cmake.\n")
string(APPEND source "#include \"services/cefr_words.hpp\"\n\nnamespace pavendor::dictionary {\nnamespace {\n\n")
foreach(level IN LISTS levels)
  set(path ${LIST_DIR}/${level}.txt)
  file(STRINGS ${path} words)
  string(APPEND source "constexpr std::string_view k_${level}[] = {\n")
  foreach(word IN LISTS words)
    if(NOT word MATCHES "^[a-z]+$")
      message(FATAL_ERROR "${path}: \"${word}\" is not a lower-case ASCII word")
    endif()
    string(APPEND source "    \"${word}\",\n")
  endforeach()
  string(APPEND source "};\n\n")
endforeach()
string(APPEND source "}  // namespace\n\n")
string(APPEND source "const std::array<std::span<const std::string_view>, 6>& cefr_word_lists() {\n")
string(APPEND source "  static constexpr std::array<std::span<const std::string_view>, 6> lists{\n")
string(APPEND source "      k_a1, k_a2, k_b1, k_b2, k_c1, k_c2};\n  return lists;\n}\n\n")
string(APPEND source "}  // namespace pavendor::dictionary\n")

file(WRITE ${OUTPUT}.new "${source}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
