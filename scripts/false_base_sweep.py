#!/usr/bin/env python3
"""Looks every word form of an English lexicon up in the offline dictionary and lists the forms
that land on a base word they are no form of.

Usage: scripts/false_base_sweep.py LOOKUP_TOOL DICTIONARY_DB

LOOKUP_TOOL is the test build's `offline_lookup_words`, which answers each word as an offline
lookup does. The lexicon is WordNet 3.0 (Debian's `wordnet-base`): every single-word lemma, every
form of its exception lists, and the regular inflections English spelling makes of each lemma in
each of its parts of speech (plurals and third persons, -ed and -ing, comparatives, adverbs in
-ly). An answer whose base form differs from the word is right only when the word is a form of
that base: a pair of WordNet's exception lists or of data/dictionary/irregular_forms.tsv, or an
inflection that spelling makes of the base and that is not a word of its own
(scripts/english_morphology.py). Prints every other answer and exits 1 when there is any.
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import english_morphology as em  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def main():
    tool, database = sys.argv[1], sys.argv[2]
    lexicon = em.Lexicon()
    strong = em.strong_verbs_of_program(ROOT)

    related = em.lexicon_forms(lexicon, strong, ROOT)
    # A plural of the dictionary's own nouns is a form of them too (doings, doing).
    entries = (ROOT / "data/dictionary/entries.tsv").read_text(encoding="utf-8")
    for line in entries.splitlines()[1:]:
        word, kind = line.split("\t")[:2]
        if kind in ("noun", "pl noun"):
            for form in em.plural(word.lower()):
                if form in related:
                    related[form].add(word.lower())
        # So is the -ing form of its own verbs, where the lexicon knows it only as a noun of its
        # own (teleworking, telework).
        if kind == "verb":
            for form in em.with_suffix(word.lower(), "ing"):
                if form in related:
                    related[form].add(word.lower())
    words = sorted(related)

    answer = subprocess.run([tool, database], input="\n".join(words) + "\n", capture_output=True,
                            text=True, check=True).stdout.splitlines()
    if len(answer) != len(words):
        print(f"{tool} answered {len(answer)} of {len(words)} words")
        return 1
    false = []
    for line in answer:
        word, base = line.split("\t")[:2]
        if base and base.lower() != word and base.lower() not in related[word]:
            false.append(f"{word} -> {base}")
    print(f"{len(words)} English word forms looked up offline; {len(false)} land on a base word "
          "they are no form of" + (":" if false else "."))
    for line in false:
        print(f"  {line}")
    return 1 if false else 0


if __name__ == "__main__":
    sys.exit(main())
