export const TOKEN_LIMIT = 1500;

export type DiffKind = 'same' | 'changed' | 'missing' | 'extra';

export interface DiffOp {
  kind: DiffKind;
  /** The transcript's word; empty for "extra". */
  expected: string;
  /** The note's word; empty for "missing". */
  actual: string;
}

export interface DiffScore {
  matched: number;
  missing: number;
  extra: number;
  different: number;
  /** Whole per cent; extra words do not lower it. */
  accuracy: number;
}

// Letters and numbers; a single apostrophe between two of them keeps one word (don't, l’eau).
const WORD = /[\p{L}\p{N}]+(?:['\u2019][\p{L}\p{N}]+)*/gu;

/** The words of a text. Composed and decomposed accents are the same word. */
export function tokenize(text: string): string[] {
  return text.normalize('NFC').match(WORD) ?? [];
}

const keyOf = (token: string) => token.toLowerCase().replaceAll('\u2019', "'");

/**
 * Aligns the transcript (expected) with the note (actual) word by word, in reading order; null
 * when either has more than {@link TOKEN_LIMIT} words.
 */
export function diffWords(expectedText: string, actualText: string): DiffOp[] | null {
  const expected = tokenize(expectedText);
  const actual = tokenize(actualText);
  if (expected.length > TOKEN_LIMIT || actual.length > TOKEN_LIMIT) return null;
  const a = expected.map(keyOf);
  const b = actual.map(keyOf);
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // Edit distances of every pair of prefixes; at most 3000, so 16 bits are enough.
  const d = new Uint16Array((n + 1) * width);
  for (let i = 0; i <= n; i++) d[i * width] = i;
  for (let j = 0; j <= m; j++) d[j] = j;
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const diagonal = d[(i - 1) * width + j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1);
      const up = d[(i - 1) * width + j] + 1;
      const left = d[i * width + j - 1] + 1;
      d[i * width + j] = Math.min(diagonal, up, left);
    }
  }

  // Walking back, a diagonal step wins over a missing word and a missing word over an extra one.
  const ops: DiffOp[] = [];
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    const here = d[i * width + j];
    if (i > 0 && j > 0) {
      const equal = a[i - 1] === b[j - 1];
      if (here === d[(i - 1) * width + j - 1] + (equal ? 0 : 1)) {
        ops.push({
          kind: equal ? 'same' : 'changed',
          expected: expected[i - 1],
          actual: actual[j - 1],
        });
        i--;
        j--;
        continue;
      }
    }
    if (i > 0 && here === d[(i - 1) * width + j] + 1) {
      ops.push({ kind: 'missing', expected: expected[i - 1], actual: '' });
      i--;
      continue;
    }
    ops.push({ kind: 'extra', expected: '', actual: actual[j - 1] });
    j--;
  }
  return ops.reverse();
}

export function scoreDiff(ops: readonly DiffOp[]): DiffScore {
  const count = (kind: DiffKind) => ops.filter((op) => op.kind === kind).length;
  const matched = count('same');
  const missing = count('missing');
  const different = count('changed');
  const considered = matched + missing + different;
  return {
    matched,
    missing,
    extra: count('extra'),
    different,
    accuracy: considered === 0 ? 100 : Math.round((matched / considered) * 100),
  };
}
