# Writes the irregular forms table (data/dictionary/irregular_forms.tsv) and the false bases
# (data/dictionary/false_bases.tsv) into a C++ source that defines
# pavendor::dictionary::irregular_forms() and false_bases(). Each file must start with its header
# line, hold lower-case ASCII words (and full part-of-speech names) only, and be sorted, so that no
# line can change the generated code and the lookup can search it.
# Usage: cmake -DSOURCE=<irregular_forms.tsv> -DFALSE_BASES=<false_bases.tsv>
#              -DOUTPUT=<irregular_forms.cpp> -P embed_irregular_forms.cmake

file(STRINGS ${SOURCE} lines)
list(POP_FRONT lines header)
if(NOT header STREQUAL "form\tbase\tpart of speech")
  message(FATAL_ERROR "${SOURCE}: the header line must be: form<TAB>base<TAB>part of speech")
endif()
set(parts "(noun|verb|adjective|adverb)")
set(source "// Generated from data/dictionary/irregular_forms.tsv by tools/embed_irregular_forms.cmake.\n")
string(APPEND source "#include \"services/irregular_forms.hpp\"\n\n#include <vector>\n\n")
string(APPEND source "#include \"services/text_rows.hpp\"\n\nnamespace pavendor::dictionary {\nnamespace {\n\n")
string(APPEND source "// form, base and parts of speech, separated by tabs.\nconstexpr std::string_view kForms =\n")
set(previous "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([a-z]+)\t([a-z]+)\t(${parts}(,${parts})*)$")
    message(FATAL_ERROR "${SOURCE}: \"${line}\" is not form<TAB>base<TAB>parts of speech")
  endif()
  set(form ${CMAKE_MATCH_1})
  if(form STRLESS previous)
    message(FATAL_ERROR "${SOURCE}: \"${form}\" is out of order after \"${previous}\"")
  endif()
  set(previous ${form})
  string(APPEND source "    \"${form}\\t${CMAKE_MATCH_2}\\t${CMAKE_MATCH_3}\\n\"\n")
endforeach()
string(APPEND source "    \"\";\n\n")

file(STRINGS ${FALSE_BASES} lines)
list(POP_FRONT lines header)
if(NOT header STREQUAL "form\tbase")
  message(FATAL_ERROR "${FALSE_BASES}: the header line must be: form<TAB>base")
endif()
string(APPEND source "// form and base, separated by a tab.\nconstexpr std::string_view kFalseBases =\n")
set(previous "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([a-z]+)\t([a-z]+)$")
    message(FATAL_ERROR "${FALSE_BASES}: \"${line}\" is not form<TAB>base")
  endif()
  set(pair "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  if(NOT pair STRGREATER previous)
    message(FATAL_ERROR "${FALSE_BASES}: \"${line}\" is out of order or repeated")
  endif()
  set(previous ${pair})
  string(APPEND source "    \"${CMAKE_MATCH_1}\\t${CMAKE_MATCH_2}\\n\"\n")
endforeach()
string(APPEND source "    \"\";\n\n}  // namespace\n\n")
string(APPEND source [=[
std::span<const IrregularForm> irregular_forms() {
  static const auto forms = [] {
    std::vector<IrregularForm> rows;
    for_each_text_row<3>(kForms, [&](const auto& fields) {
      rows.push_back({fields[0], fields[1], fields[2]});
    });
    return rows;
  }();
  return forms;
}

std::span<const FalseBase> false_bases() {
  static const auto pairs = [] {
    std::vector<FalseBase> rows;
    for_each_text_row<2>(kFalseBases, [&](const auto& fields) {
      rows.push_back({fields[0], fields[1]});
    });
    return rows;
  }();
  return pairs;
}

]=])
string(APPEND source "}  // namespace pavendor::dictionary\n")

file(WRITE ${OUTPUT}.new "${source}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
