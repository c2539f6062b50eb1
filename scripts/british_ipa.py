#!/usr/bin/env python3
"""Prints a British IPA transcription for each word, in the style of learners' dictionaries.

Usage: scripts/british_ipa.py WORD...   (or one word a line on standard input)

The starting point is `espeak-ng -q --ipa -v en-gb WORD`; its output is then rewritten:
  - r for ɹ, ə for ɐ, ɪ for ᵻ, e for ɛ, æ for the TRAP vowel a (aɪ and aʊ stay);
  - ɪə for the NEAR vowel (iə in a stressed syllable), i for a final ɪ and ɪ for a short i
    before a consonant, ɪ for an unstressed first e (expensive /ɪkˈspensɪv/);
  - stress marks moved from before the vowel to the start of the syllable (the longest
    English onset that the consonants before the vowel allow); no secondary stress after the
    primary one, and no stress mark on a word of one syllable;
  - a final ən after t, d, s, z, ʃ, ʒ, f, v, θ and a final əl after a consonant written as a
    syllabic n or l (nation /ˈneɪʃn/, little /ˈlɪtl/);
  - slashes around the result.
espeak-ng gives northern TRAP for BATH words (fast, class, after); those and a few weak forms
are corrected by hand in data/dictionary/entries.tsv, not here.
"""
import subprocess
import sys

VOWELS = ["iː", "ɑː", "ɔː", "uː", "ɜː", "eɪ", "aɪ", "ɔɪ", "əʊ", "aʊ", "ɪə", "eə", "ʊə",
          "ɪ", "e", "æ", "ʌ", "ɒ", "ʊ", "ə", "i", "u", "ɑ", "ɔ", "a", "ɜ", "o"]
CONSONANTS = ["tʃ", "dʒ", "p", "b", "t", "d", "k", "ɡ", "f", "v", "θ", "ð", "s", "z", "ʃ", "ʒ",
              "h", "m", "n", "ŋ", "l", "r", "w", "j", "x"]
STRESS = ("ˈ", "ˌ")
ONSETS = {
    "pl", "pr", "bl", "br", "tr", "dr", "kl", "kr", "ɡl", "ɡr", "fl", "fr", "θr", "ʃr",
    "sp", "st", "sk", "sm", "sn", "sw", "sl", "sf", "tw", "dw", "kw", "ɡw", "θw",
    "pj", "bj", "tj", "dj", "kj", "ɡj", "mj", "nj", "fj", "vj", "hj", "lj", "sj", "zj",
    "spl", "spr", "str", "skr", "skw", "spj", "stj", "skj",
}


def tokens(text):
    out, i = [], 0
    while i < len(text):
        for unit in STRESS + tuple(VOWELS) + tuple(CONSONANTS):
            if text.startswith(unit, i):
                out.append(unit)
                i += len(unit)
                break
        else:
            out.append(text[i])
            i += 1
    return out


def legal_onset(cluster):
    if len(cluster) == 1:
        return cluster[0] not in ("ŋ",)
    return "".join(cluster) in ONSETS


def normalise(raw):
    text = raw.strip().replace("ɹ", "r").replace("ɐ", "ə").replace("ᵻ", "ɪ").replace("ɛ", "e")
    toks = ["æ" if t == "a" else t for t in tokens(text)]
    toks = near_vowels(toks)
    # Move each stress mark left over the consonants that can start its syllable.
    i = 0
    while i < len(toks):
        if toks[i] in STRESS:
            mark = toks.pop(i)
            j = i
            while j > 0 and toks[j - 1] in CONSONANTS and legal_onset(toks[j - 1:i]):
                j -= 1
            toks.insert(j, mark)
            i += 1
        i += 1
    if "ˈ" in toks:
        primary = toks.index("ˈ")
        toks = toks[:primary] + [t for t in toks[primary:] if t != "ˌ"]
    if sum(1 for t in toks if t in VOWELS) <= 1:
        toks = [t for t in toks if t not in STRESS]
    for k, t in enumerate(toks):
        if t == "i" and k + 1 < len(toks) and toks[k + 1] in CONSONANTS:
            toks[k] = "ɪ"
    if len(toks) > 1 and toks[-1] == "ɪ":
        toks[-1] = "i"
    if len(toks) > 2 and toks[0] == "e" and toks[1] in CONSONANTS:
        rest = toks[1:]
        if rest[0] in ("k", "ɡ", "n") and "ˈ" in rest and all(
                t in CONSONANTS for t in rest[:rest.index("ˈ")]):
            toks[0] = "ɪ"
    if len(toks) >= 3 and toks[-2] == "ə":
        before = toks[-3]
        if toks[-1] == "n" and before in ("t", "d", "s", "z", "ʃ", "ʒ", "f", "v", "θ"):
            del toks[-2]
        elif toks[-1] == "l" and before in CONSONANTS and before != "r":
            del toks[-2]
    return "/" + "".join(toks) + "/"


def near_vowels(toks):
    """iə right after a stress mark and its onset is the NEAR diphthong ɪə."""
    out = list(toks)
    k = 0
    while k < len(out) - 1:
        if out[k] == "i" and out[k + 1] == "ə":
            j = k - 1
            while j >= 0 and out[j] in CONSONANTS:
                j -= 1
            if j < 0 or out[j] in STRESS:
                out[k:k + 2] = ["ɪə"]
        k += 1
    return out


def espeak(word):
    result = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-gb", word],
                            capture_output=True, text=True, check=True)
    return result.stdout.replace(" ", "").strip()


def main():
    words = sys.argv[1:] or [line.strip() for line in sys.stdin if line.strip()]
    for word in words:
        print(f"{word}\t{normalise(espeak(word))}")


if __name__ == "__main__":
    main()
