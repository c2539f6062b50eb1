# Writes the irregular forms table (data/dictionary/irregular_forms.tsv) into a C++ source that
# defines pavendor::dictionary::irregular_forms(). The file must start with its header line, hold
# lower-case ASCII words and full part-of-speech names only, and be sorted by form, so that no
# line can change the generated code and the lookup can search it.
# Usage: cmake -DSOURCE=<irregular_forms.tsv> -DOUTPUT=<irregular_forms.cpp> -P embed_irregular_forms.cmake

file(STRINGS ${SOURCE} lines)
list(POP_FRONT lines header)
if(NOT header STREQUAL "form\tbase\tpart of speech")
  message(FATAL_ERROR "${SOURCE}: the header line must be: form<TAB>base<TAB>part of speech")
endif()
set(parts "(noun|verb|adjective|adverb)")
set(source "// Generated from data/dictionary/irregular_forms.tsv by tools/embed_irregular_forms.cmake.\n")
string(APPEND source "#include \"services/irregular_forms.hpp\"\n\nnamespace pavendor::dictionary {\nnamespace {\n\n")
string(APPEND source "constexpr IrregularForm kForms[] = {\n")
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
  string(APPEND source "    {\"${form}\", \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\"},\n")
endforeach()
string(APPEND source "};\n\n}  // namespace\n\n")
string(APPEND source "std::span<const IrregularForm> irregular_forms() {\n  return kForms;\n}\n\n")
string(APPEND source "}  // namespace pavendor::dictionary\n")

file(WRITE ${OUTPUT}.new "${source}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
