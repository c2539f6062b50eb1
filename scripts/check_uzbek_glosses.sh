#!/usr/bin/env bash
# Checks the Uzbek glosses of the offline dictionary (data/dictionary/entries.tsv) against
# Debian's Uzbek Hunspell word list and prints the share of gloss words it knows.
#
# Needs: apt-get install hunspell hunspell-uz
# Usage: scripts/check_uzbek_glosses.sh [--list]   (--list prints every unknown word)
#
# hunspell-uz is a list of 97,000 full word forms in Cyrillic script, so each Latin gloss word
# is transliterated first: every apostrophe form (‘ ’ ʻ ʼ ' `) after o or g gives ў or ғ, and the
# tutuq belgisi gives ъ. Two further tries cover what the transliteration cannot know: a final
# soft sign or ц for ts in Russian loanwords (avtomobil, kontsert), and, since the list holds
# almost no infinitives, a verb in -moq counts as known when its stem or a common form of it
# (-di, -gan, -ib) is listed. Glosses that are grammatical suffixes (-da, -dan) are not words and
# are left out. Words the list does not know are explained in
# data/dictionary/unknown-to-hunspell.txt; any other unknown word is reported as new.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8

source=data/dictionary/entries.tsv
explained=data/dictionary/unknown-to-hunspell.txt
dictionary=/usr/share/hunspell/uz_UZ
if ! command -v hunspell >/dev/null || [ ! -f "$dictionary.dic" ]; then
  echo "check_uzbek_glosses: needs hunspell and hunspell-uz (apt-get install hunspell hunspell-uz)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Distinct gloss words; a hyphenated compound is checked whole and by its parts.
tail -n +2 "$source" | cut -f4 | tr ' ' '\n' | sed '/^$/d' | sort -u >"$work/tokens"
grep '^-' "$work/tokens" >"$work/suffixes" || true
grep -v '^-' "$work/tokens" | tr '[:upper:]' '[:lower:]' | sort -u >"$work/words"

cyrillic() {
  sed -e "s/[‘’ʻʼ'\`]/'/g" \
      -e "s/o'/ў/g; s/g'/ғ/g; s/s'h/сҳ/g" \
      -e "s/sh/ш/g; s/ch/ч/g" \
      -e "s/yo/ё/g; s/yu/ю/g; s/ya/я/g; s/ye/е/g" \
      -e "s/^e/э/; s/-e/-э/g; s/\([aiouўёюяэе]\)e/\1э/g" \
      -e "s/'/ъ/g" \
      -e "y/abdefghijklmnopqrstuvxyz/абдефгҳижклмнопқрстувхйз/"
}

unknown_of() { hunspell -d "$dictionary" -l | sort -u; }

# word (Latin) <TAB> its Cyrillic form
cyrillic <"$work/words" | paste "$work/words" - >"$work/pairs"

known_word() { # reads Cyrillic words, prints those hunspell knows
  sort -u | tee "$work/asked" | unknown_of >"$work/missing"
  comm -23 "$work/asked" "$work/missing"
}

# A compound is known when the whole is, or each of its parts is.
cut -f2 "$work/pairs" | tr '-' '\n' | cat - <(cut -f2 "$work/pairs") | known_word >"$work/known"
cut -f2 "$work/pairs" | sed 's/$/ь/; s/тс/ц/g' | cat - <(cut -f2 "$work/pairs" | sed 's/$/ь/') \
  <(cut -f2 "$work/pairs" | sed 's/тс/ц/g') | known_word >"$work/known_variants"
sed -n 's/моқ$//p' <(cut -f2 "$work/pairs") |
  awk '{print $0; print $0 "ди"; print $0 "ган"; print $0 "иб"; print $0 "б"}' |
  known_word >"$work/known_stems"

# One line a word: the word and how far it got (written, variant, stem or unknown).
awk -F'\t' -v known="$work/known" -v variants="$work/known_variants" -v stems="$work/known_stems" '
  BEGIN {
    while ((getline w < known) > 0) k[w] = 1
    while ((getline w < variants) > 0) v[w] = 1
    while ((getline w < stems) > 0) s[w] = 1
  }
  function parts_known(word,   n, parts, i) {
    n = split(word, parts, "-")
    for (i = 1; i <= n; i++) if (!(parts[i] in k)) return 0
    return 1
  }
  {
    cyr = $2
    loan = cyr; gsub(/тс/, "ц", loan)
    stem = cyr; infinitive = sub(/моқ$/, "", stem)
    if (cyr in k || parts_known(cyr)) how = "written"
    else if ((cyr "ь") in v || loan in v) how = "variant"
    else if (infinitive && (stem in s || (stem "ди") in s || (stem "ган") in s || (stem "иб") in s || (stem "б") in s)) how = "stem"
    else how = "unknown"
    print $1 "\t" how
  }' "$work/pairs" >"$work/results"

total=$(wc -l <"$work/results")
as_written=$(grep -c $'\twritten$' "$work/results" || true)
with_variants=$((as_written + $(grep -c $'\tvariant$' "$work/results" || true)))
with_stems=$((with_variants + $(grep -c $'\tstem$' "$work/results" || true)))
grep $'\tunknown$' "$work/results" | cut -f1 >"$work/unknown" || true

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
echo "gloss words: $total distinct (and $(wc -l <"$work/suffixes") grammatical suffixes, not checked)"
echo "known to hunspell-uz as written: $as_written ($(percent "$as_written" "$total"))"
echo "known with loanword spellings (final soft sign, ts as ц): $with_variants ($(percent "$with_variants" "$total"))"
echo "known counting a -moq verb through its stem forms: $with_stems ($(percent "$with_stems" "$total"))"
echo "unknown: $((total - with_stems))"

if [ "${1:-}" = "--list" ]; then cat "$work/unknown"; fi

if [ -f "$explained" ]; then
  grep -v '^#' "$explained" | cut -f1 | sed '/^$/d' | sort -u >"$work/explained"
  new=$(comm -23 <(sort -u "$work/unknown") "$work/explained")
  if [ -n "$new" ]; then
    echo "unknown words not explained in $explained:"
    echo "$new"
    exit 1
  fi
fi
