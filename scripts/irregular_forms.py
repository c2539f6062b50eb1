#!/usr/bin/env python3
"""Writes data/dictionary/irregular_forms.tsv: English word forms that no suffix rule takes back
to their base word (is -> be, children -> child, better -> good), for the offline dictionary.

Sources: WordNet 3.0's exception lists as Debian's `wordnet-base` package installs them
(/usr/share/wordnet/{noun,verb,adj,adv}.exc), the program's own irregular verb table
(src/services/irregular_verbs.cpp), the plurals in -men of the word lists' nouns in -man (WordNet
makes those by rule: women, policemen) and the few forms listed in EXTRA below. A base word must be
in the English word lists of Debian's `wamerican` or `wbritish` package (the hand-picked EXTRA
pairs aside: their bases are headwords of the dictionary, as lawman is), and the pairs in DROP
are left out: they would lead a learner from a common word to a rare or unrelated one.

Usage: scripts/irregular_forms.py [output]   (default: data/dictionary/irregular_forms.tsv)
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORDNET = Path("/usr/share/wordnet")
WORD_LISTS = [Path("/usr/share/dict/american-english"), Path("/usr/share/dict/british-english")]
PARTS = [("noun", "noun"), ("verb", "verb"), ("adj", "adjective"), ("adv", "adverb")]

# Forms WordNet leaves out or files under another part of speech; asked before WordNet's bases.
EXTRA = [
    ("being", "be", "verb"),
    ("does", "do", "verb"),
    ("doing", "do", "verb"),
    ("goes", "go", "verb"),
    ("going", "go", "verb"),
    ("axes", "axe", "noun"),
    # WordNet has the comparatives of far, not its superlatives.
    ("farthest", "far", "adverb"),
    ("furthest", "far", "adverb"),
    # WordNet writes the verb baby-sit.
    ("babysat", "babysit", "verb"),
    ("babysitting", "babysit", "verb"),
    # WordNet lacks the plurals of schoolchild and passerby and the past participle of shear.
    ("schoolchildren", "schoolchild", "noun"),
    ("shorn", "shear", "verb"),
    ("passersby", "passerby", "noun"),
    # WordNet has the adverb amorally but not the adjective amoral.
    ("amorally", "amoral", "adjective"),
    # A base of two letters, which the suffix rules never make.
    ("exes", "ex", "noun"),
    ("ads", "ad", "noun"),
    # Regular forms of verbs whose other meaning is irregular (lie: lay and lied, hang: hung and
    # hanged), and regular pasts that stand beside the irregular one (strive: strove and strived,
    # light: lit and lighted): the suffix rules never make -ed of an irregular verb.
    ("lied", "lie", "verb"),
    ("hanged", "hang", "verb"),
    ("shined", "shine", "verb"),
    ("strived", "strive", "verb"),
    ("lighted", "light", "verb"),
    ("kneeled", "kneel", "verb"),
    ("weaved", "weave", "verb"),
    ("waked", "wake", "verb"),
    ("awaked", "awake", "verb"),
    ("slayed", "slay", "verb"),
    # The verb forms of older English that a learner meets in the Bible, in poetry and in stories
    # (thou canst, he saith): what they are forms of has a headword of its own. quoth is the past
    # of a verb that has no other form left, and means said: it goes to say as went goes to go.
    ("canst", "can", "verb"),
    ("couldst", "could", "verb"),
    ("doth", "do", "verb"),
    ("dost", "do", "verb"),
    ("hast", "have", "verb"),
    ("hath", "have", "verb"),
    ("quoth", "say", "verb"),
    ("saith", "say", "verb"),
    ("shalt", "shall", "verb"),
    ("shouldst", "should", "verb"),
    ("spake", "speak", "verb"),
    ("wouldst", "would", "verb"),
    ("didst", "do", "verb"),
    ("durst", "dare", "verb"),
    ("believeth", "believe", "verb"),
    ("cometh", "come", "verb"),
    ("giveth", "give", "verb"),
    ("leadeth", "lead", "verb"),
    ("liveth", "live", "verb"),
    ("runneth", "run", "verb"),
    ("taketh", "take", "verb"),
    # Bases of two letters, which the lookup's rule for -eth and -est never makes.
    ("doest", "do", "verb"),
    ("doeth", "do", "verb"),
    ("goest", "go", "verb"),
    ("goeth", "go", "verb"),
    ("wast", "be", "verb"),
    ("wert", "be", "verb"),
    # Forms of thou that no rule reads (thou hadst, thou wilt, thou mayst, thou mightst: may). Not
    # thou art: a reader of today meets art as san’at, and be named as its base misleads.
    ("hadst", "have", "verb"),
    ("mayst", "may", "verb"),
    ("mightst", "may", "verb"),
    ("saidst", "say", "verb"),
    ("wilt", "will", "verb"),
    # Plurals in -men of nouns the word lists lack, and a past of a verb they lack.
    ("groomsmen", "groomsman", "noun"),
    ("lawmen", "lawman", "noun"),
    ("lineswomen", "lineswoman", "noun"),
    ("misspoke", "misspeak", "verb"),
    ("misspoken", "misspeak", "verb"),
    # Forms WordNet lists for the adverb only, which are the adjective's as well (a harder test).
    ("harder", "hard", "adjective"),
    ("hardest", "hard", "adjective"),
    # A plural WordNet lacks, and comparisons the suffix rules leave to more and most but that
    # speech makes all the same (the stupidest thing).
    ("monies", "money", "noun"),
    ("handsomer", "handsome", "adjective"),
    ("handsomest", "handsome", "adjective"),
    ("remotest", "remote", "adjective"),
    ("rottenest", "rotten", "adjective"),
    ("stupider", "stupid", "adjective"),
    ("stupidest", "stupid", "adjective"),
    ("vaguest", "vague", "adjective"),
]

# WordNet pairs that would mislead a learner: the form is a word of its own that a learner means
# (data, media, stamina, wedding), or the base is archaic, rare or a stretch (offer -> off,
# stove -> stave, born -> bear), or a second base that hides the first (feed -> fee), or the
# plural of a learned or foreign word that would land on an English word of the same spelling
# (colones -> colon, genii -> genius, mammae -> mamma).
DROP = {
    ("bani", "ban"), ("born", "bear"), ("canned", "can"), ("cola", "colon"), ("colones", "colon"),
    ("comae", "coma"), ("crying", "cry"), ("data", "datum"), ("deeper", "deeply"), ("dive", "diva"),
    ("dryer", "dry"), ("feed", "fee"), ("flatter", "flat"), ("genii", "genius"),
    ("graffiti", "graffito"), ("kent", "ken"), ("laden", "lade"), ("lati", "lat"), ("litai", "lit"),
    ("mammae", "mamma"), ("masses", "masse"), ("media", "medium"), ("mediae", "media"),
    ("offer", "off"), ("paparazzi", "paparazzo"), ("ragged", "rag"), ("reales", "real"),
    ("reis", "real"), ("rent", "rend"), ("rove", "reeve"), ("sera", "serum"), ("singing", "singe"),
    ("soles", "sol"), ("stamina", "stamen"), ("stove", "stave"), ("tanner", "tan"),
    ("taxes", "taxis"), ("tori", "torus"), ("trivia", "trivium"), ("underlay", "underlie"),
    ("wedding", "wed"), ("yogin", "yogi"),
}

WORD = re.compile(r"^[a-z]+$")


def english_words():
    words = set()
    for path in WORD_LISTS:
        words.update(line.strip() for line in path.read_text(encoding="utf-8").splitlines())
    return words


def program_verbs():
    source = (ROOT / "src" / "services" / "irregular_verbs.cpp").read_text(encoding="utf-8")
    for base, past, participle in re.findall(r'\{"(\w+)", "(\w+)", "(\w+)"\}', source):
        yield past, base
        yield participle, base


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "data/dictionary/irregular_forms.tsv"
    words = english_words()
    pairs = {}  # (form, base) -> parts of speech, in the order first seen
    order = []

    def add(form, base, part, listed=False):
        if form == base or not WORD.match(form) or not WORD.match(base):
            return
        if (form, base) in DROP or (base not in words and not listed):
            return
        if (form, base) not in pairs:
            pairs[(form, base)] = []
            order.append((form, base))
        if part not in pairs[(form, base)]:
            pairs[(form, base)].append(part)

    for form, base, part in EXTRA:
        add(form, base, part, listed=True)
    for form, base in program_verbs():
        add(form, base, "verb")
    for form in sorted(words):
        if form.endswith("men"):
            add(form, form[:-3] + "man", "noun")
    for short, part in PARTS:
        for line in (WORDNET / f"{short}.exc").read_text(encoding="utf-8").splitlines():
            form, *bases = line.split()
            for base in bases:
                add(form, base, part)

    # Sorted by form; a form's bases keep the order they were found in, which is the order the
    # lookup asks them in.
    rank = {pair: i for i, pair in enumerate(order)}
    lines = ["form\tbase\tpart of speech"]
    for form, base in sorted(order, key=lambda pair: (pair[0].encode(), rank[pair])):
        lines.append(f"{form}\t{base}\t{','.join(pairs[(form, base)])}")
    output.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"{output}: {len(lines) - 1} forms")


if __name__ == "__main__":
    main()
