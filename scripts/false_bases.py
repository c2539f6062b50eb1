#!/usr/bin/env python3
"""Writes data/dictionary/false_bases.tsv: English words that the offline lookup's suffix rules
would take to another word they are not a form of (shutter -> shut, insider -> inside, evening ->
even, hardly -> hard), so that the lookup never answers them with that word's senses.

For every word form of WordNet 3.0 (Debian's `wordnet-base`: its single-word lemmas, the forms of
its exception lists and the regular inflections of its lemmas, `english_morphology.lexicon_forms`),
each base the suffix rules make of it (the same rules as src/services/offline_dictionary.cpp) that
is itself a WordNet lemma is kept as a pair when the form is no form of that base: the
dictionary's headwords have parts of speech of their own, and a headword's rows must not make a
false base of a word that WordNet knows in another part of speech.

Usage: scripts/false_bases.py [output]   (default: data/dictionary/false_bases.tsv)
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import english_morphology as em  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "data/dictionary/false_bases.tsv"
    lexicon = em.Lexicon()
    strong = em.strong_verbs_of_program(ROOT)
    pairs = set()
    for form, bases in em.lexicon_forms(lexicon, strong, ROOT).items():
        for base, _ in em.suffix_candidates(form, strong):
            if lexicon.is_lemma(base) and base not in bases:
                pairs.add((form, base))
    pairs |= {pair for pair in em.FALSE_BASES}
    lines = ["form\tbase"] + [f"{form}\t{base}" for form, base in sorted(pairs)]
    output.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"{output}: {len(pairs)} pairs")


if __name__ == "__main__":
    main()
