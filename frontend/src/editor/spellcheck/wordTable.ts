import nspell from 'nspell';

// Reading a Hunspell word list, the checker applies the affix rules to every word and keeps each
// form it makes in one large object: most of a second's work, the same at every start. The
// expanded list is that result written out once (the build writes it), one form a line with the
// flags it carries ("walk\tS\tD"), after a first line of JSON with what else reading the list
// leaves behind: the words that compound rules are made of. Loading it is a pass that files the
// lines in a hash table over the text itself, and the checker looks its forms up there.

type Checker = ReturnType<typeof nspell>;
type Flags = readonly string[];

/** The parts of the checker that reading a word list fills. */
interface Tables {
  data: Record<string, Flags>;
  compoundRuleCodes: Record<string, string[]>;
}

const FORMAT = 'expanded-hunspell-words/1';

interface Header {
  format: typeof FORMAT;
  forms: number;
  compoundWords: Record<string, string[]>;
}

const TAB = 9;
const NEWLINE = 10;
const SEPARATOR = /[\t\n\r]/;

/** The expanded form of a Hunspell word list with its affix rules, as the checker would read it. */
export function expandWordList(aff: string, dic: string): string {
  const tables = nspell(aff, dic) as unknown as Tables;
  const lines: string[] = [];
  for (const form in tables.data) {
    const line = [form, ...tables.data[form]];
    if (line.some((part) => part === '' || SEPARATOR.test(part))) {
      throw new Error(`the word list's form ${JSON.stringify(form)} cannot be written out`);
    }
    lines.push(line.join('\t'));
  }
  const header: Header = {
    format: FORMAT,
    forms: lines.length,
    compoundWords: tables.compoundRuleCodes,
  };
  return `${JSON.stringify(header)}\n${lines.join('\n')}\n`;
}

function readHeader(line: string): Header | null {
  let header: unknown;
  try {
    header = JSON.parse(line);
  } catch {
    return null;
  }
  if (typeof header !== 'object' || header === null) return null;
  const { format, forms, compoundWords } = header as Partial<Header>;
  if (format !== FORMAT || !Number.isSafeInteger(forms) || (forms as number) < 0) return null;
  if (typeof compoundWords !== 'object' || compoundWords === null) return null;
  const lists = Object.values(compoundWords);
  if (!lists.every((list) => Array.isArray(list) && list.every((w) => typeof w === 'string'))) {
    return null;
  }
  return header as Header;
}

const NO_FLAGS: Flags = Object.freeze([]);

/** Open addressing over the lines of the expanded list, keyed by FNV-1a of the form. */
class FormTable {
  private readonly slots: Int32Array;
  private readonly mask: number;
  private readonly flagLists = new Map<string, Flags>();
  private lastForm: string | null = null;
  private lastFlags: Flags | undefined = undefined;

  /** Null when the text does not hold `forms` lines after `start`. */
  static read(text: string, start: number, forms: number): FormTable | null {
    const table = new FormTable(text, forms);
    return table.fill(start, forms) === forms ? table : null;
  }

  private readonly text: string;

  private constructor(text: string, forms: number) {
    this.text = text;
    let size = 16;
    while (size < forms * 2) size *= 2;
    this.slots = new Int32Array(size);
    this.mask = size - 1;
  }

  /** Files every line from `start` on; the number of lines filed, or -1 for a text not of this form. */
  private fill(start: number, forms: number): number {
    const { text, slots, mask } = this;
    let filed = 0;
    let at = start;
    while (at < text.length) {
      let hash = 0x811c9dc5;
      let end = at;
      for (
        let code = text.charCodeAt(end);
        code !== TAB && code !== NEWLINE && end < text.length;
      ) {
        hash = Math.imul(hash ^ code, 0x01000193);
        code = text.charCodeAt(++end);
      }
      if (end === at || filed === forms) return -1;
      let slot = hash & mask;
      while (slots[slot] !== 0) slot = (slot + 1) & mask;
      slots[slot] = at + 1;
      filed += 1;
      const lineEnd = text.indexOf('\n', end);
      at = lineEnd < 0 ? text.length : lineEnd + 1;
    }
    return filed;
  }

  /** Where the line of `form` starts, or -1. */
  private find(form: string): number {
    const { text, slots, mask } = this;
    let hash = 0x811c9dc5;
    for (let i = 0; i < form.length; i++) hash = Math.imul(hash ^ form.charCodeAt(i), 0x01000193);
    for (let slot = hash & mask; slots[slot] !== 0; slot = (slot + 1) & mask) {
      const at = slots[slot] - 1;
      const after = at + form.length;
      if (
        text.startsWith(form, at) &&
        (after === text.length ||
          text.charCodeAt(after) === TAB ||
          text.charCodeAt(after) === NEWLINE)
      ) {
        return at;
      }
    }
    return -1;
  }

  has(form: string): boolean {
    return form !== '' && this.find(form) >= 0;
  }

  /** The flags of `form` (the same list for every form with the same flags), or undefined. */
  flags(form: string): Flags | undefined {
    // The checker reads a form's entry up to three times in a row (known? forbidden? kept case?).
    if (form === this.lastForm) return this.lastFlags;
    const at = form === '' ? -1 : this.find(form);
    const flags = at < 0 ? undefined : this.flagsAt(at + form.length);
    this.lastForm = form;
    this.lastFlags = flags;
    return flags;
  }

  /** The flags written from `at`, the end of a line's form. */
  private flagsAt(at: number): Flags {
    if (this.text.charCodeAt(at) !== TAB) return NO_FLAGS;
    let lineEnd = this.text.indexOf('\n', at);
    if (lineEnd < 0) lineEnd = this.text.length;
    const written = this.text.slice(at + 1, lineEnd);
    let flags = this.flagLists.get(written);
    if (!flags) {
      flags = Object.freeze(written.split('\t'));
      this.flagLists.set(written, flags);
    }
    return flags;
  }
}

/**
 * A checker of the affix rules `aff` and the expanded word list `words`, answering as one that
 * read the original word list would; null when `words` is not an expanded list. Its forms are
 * read-only: `add`, `remove` and `personal` are not for it.
 */
export function checkerFromExpanded(aff: string, words: string): Checker | null {
  const newline = words.indexOf('\n');
  const header = readHeader(newline < 0 ? words : words.slice(0, newline));
  if (!header || newline < 0) return null;
  const forms = FormTable.read(words, newline + 1, header.forms);
  if (!forms) return null;

  const checker = nspell(aff);
  const tables = checker as unknown as Tables;
  tables.data = new Proxy(Object.create(null) as Record<string, Flags>, {
    get: (_, key) => (typeof key === 'string' ? forms.flags(key) : undefined),
    has: (_, key) => typeof key === 'string' && forms.has(key),
    set: () => false,
    deleteProperty: () => false,
  });
  for (const [flag, list] of Object.entries(header.compoundWords)) {
    (tables.compoundRuleCodes[flag] ??= []).push(...list);
  }
  // Reading an (empty) word list turns the compound rules into expressions over those words.
  checker.dictionary('');
  return checker;
}
