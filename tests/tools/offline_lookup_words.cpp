// Looks words up in an offline dictionary file as an offline-only answer does, one word a line on
// standard input, and prints for each: the word, its base form, its transcription, the base
// form's transcription and its Uzbek glosses, tab-separated (glosses joined by " | "; empty
// fields where there is nothing). Used by the dictionary's checks over the whole of an English
// lexicon (scripts/false_base_sweep.py).
// Usage: offline_lookup_words <dictionary_uz.db>
#include <iostream>
#include <string>

#include "db/local_dictionary.hpp"
#include "services/entry_finishing.hpp"
#include "services/offline_dictionary.hpp"
#include "state.hpp"
#include "text.hpp"

int main(int argc, char** argv) {
  using namespace pavendor;
  if (argc != 2) {
    std::cerr << "usage: offline_lookup_words <dictionary_uz.db>\n";
    return 2;
  }
  const auto dictionary = open_local_dictionary_file(argv[1]);
  if (!dictionary) {
    std::cerr << "offline_lookup_words: cannot open " << argv[1] << "\n";
    return 1;
  }
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    dictionary::DictionaryEntry entry;
    entry.word = clean_word(line);
    if (!entry.word.empty()) {
      dictionary::fill_verb_forms(entry);
      dictionary::estimate_cefr(entry);
      dictionary::offline_lookup(entry, dictionary.get());
    }
    std::string glosses;
    for (const auto& sense : entry.uzbek_senses) {
      if (!glosses.empty()) glosses += " | ";
      glosses += sense.translation;
    }
    std::cout << line << '\t' << entry.base_form.value_or("") << '\t' << entry.phonetic.value_or("")
              << '\t' << entry.base_phonetic.value_or("") << '\t' << glosses << '\n';
  }
  return 0;
}
