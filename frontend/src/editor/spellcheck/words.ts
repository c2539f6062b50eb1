/** A word of a checked text: [start, end) in UTF-16 code units. */
export interface Candidate {
  start: number;
  end: number;
  word: string;
}

// Spans that are not prose: addresses, e-mail, dotted names (files, hosts, "e.g.") and code.
const SKIP_PATTERNS = [
  /\b[a-z][a-z\d+.-]*:\/\/\S+/giu,
  /\S+@\S+\.\S+/gu,
  /www\.\S+/giu,
  /\b\p{L}[\p{L}\d_]*\.[\p{L}\d_.]+\b/gu,
  /`[^`]*`/gu,
];

const WORD = /\p{L}[\p{L}'\u2019]*/gu;
const DIGIT = /\p{Nd}/u;
const TRAILING_QUOTES = /['\u2019]+$/u;
// A brand with a small first letter (iPad) or a capital inside a capitalised name (McDonald).
const MIXED_CASE = [/^\p{Ll}+\p{Lu}/u, /^\p{Lu}\p{Ll}+\p{Lu}/u];

/** The word with right single quotation marks written as apostrophes. */
export function plainApostrophes(word: string): string {
  return word.replace(/\u2019/g, "'");
}

function skipRanges(text: string): [number, number][] {
  const ranges: [number, number][] = [];
  for (const pattern of SKIP_PATTERNS) {
    for (const match of text.matchAll(pattern)) {
      ranges.push([match.index, match.index + match[0].length]);
    }
  }
  return ranges;
}

function isAllCapitals(word: string): boolean {
  return word === word.toUpperCase() && word !== word.toLowerCase();
}

function skippedByForm(word: string): boolean {
  const length = [...word].length;
  if (length === 1) return true;
  if (isAllCapitals(word)) return true;
  return MIXED_CASE.some((pattern) => pattern.test(word));
}

/** The words of `text` that spell checking looks at, in order. */
export function findCandidates(text: string): Candidate[] {
  const skips = skipRanges(text);
  const out: Candidate[] = [];
  for (const match of text.matchAll(WORD)) {
    const word = match[0].replace(TRAILING_QUOTES, '');
    const start = match.index;
    const end = start + word.length;
    if (skippedByForm(word)) continue;
    // Letters glued to digits are ordinals, units and codes ("4th", "5kg", "A4"), not words.
    const after = start + match[0].length;
    if (DIGIT.test(text.charAt(start - 1)) || DIGIT.test(text.charAt(after))) continue;
    if (skips.some(([from, to]) => start < to && from < end)) continue;
    out.push({ start, end, word });
  }
  return out;
}
