import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import { BoundedCache } from './boundedCache';
import { CACHE_LIMIT, type SpellRange } from './protocol';
import type { SpellChecker } from './spellChecker';

export interface SpellcheckOptions {
  checker: SpellChecker | null;
  isEnabled: () => boolean;
  /** Milliseconds of quiet after a change before the document is checked. */
  waitMs: number;
}

interface SpellState {
  decorations: DecorationSet;
  nonce: number;
}

type SpellMeta = { decorations: DecorationSet } | { refresh: true };

/**
 * Adds to a transaction that changes the document the marks mapped through it, less those
 * touching [from, to) of the new document: text put there is not marked until checked.
 */
export function unmarkRange(
  tr: Transaction,
  before: EditorState,
  from: number,
  to: number,
): Transaction {
  const marks = spellcheckKey.getState(before)?.decorations ?? DecorationSet.empty;
  const mapped = marks.map(tr.mapping, tr.doc);
  const meta: SpellMeta = { decorations: mapped.remove(mapped.find(from, to)) };
  return tr.setMeta(spellcheckKey, meta);
}

/** A marked word: its document range and its text. */
export interface SpellError {
  from: number;
  to: number;
  word: string;
}

export const spellcheckKey = new PluginKey<SpellState>('pavendor-spellcheck');
export const SPELL_ERROR_CLASS = 'spell-error';

/** Asks the spell-check plugin to check the whole document again. */
export function refreshSpelling(tr: Transaction): Transaction {
  return tr.setMeta(spellcheckKey, { refresh: true } satisfies SpellMeta);
}

interface Block {
  text: string;
  /** The document position of each UTF-16 offset of `text`, and one more for its end. */
  positions: number[];
}

function textBlocks(doc: PmNode): Block[] {
  const blocks: Block[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (node.type.spec.code) return false;
    let text = '';
    const positions: number[] = [];
    node.forEach((child, offset) => {
      const at = pos + 1 + offset;
      if (child.isText) {
        // Inline code is blanked out, keeping the offsets of the prose around it.
        const piece = child.marks.some((m) => m.type.spec.code)
          ? ' '.repeat(child.text?.length ?? 0)
          : (child.text ?? '');
        text += piece;
        for (let i = 0; i < piece.length; i++) positions.push(at + i);
      } else {
        text += ' ';
        positions.push(at);
      }
    });
    positions.push(pos + 1 + node.content.size);
    if (text.trim() !== '') blocks.push({ text, positions });
    return false;
  });
  return blocks;
}

function markedWords(state: EditorState): SpellError[] {
  const set = spellcheckKey.getState(state)?.decorations ?? DecorationSet.empty;
  return set
    .find()
    .sort((a, b) => a.from - b.from)
    .map((d) => ({ from: d.from, to: d.to, word: state.doc.textBetween(d.from, d.to) }));
}

/** The marked word covering `position`, or null. */
export function spellErrorAt(state: EditorState, position: number): SpellError | null {
  const set = spellcheckKey.getState(state)?.decorations;
  const found = set?.find(position, position)[0];
  if (!found) return null;
  return { from: found.from, to: found.to, word: state.doc.textBetween(found.from, found.to) };
}

/** The first marked word starting at or after the selection's end, else the first of all. */
export function nextSpellError(state: EditorState): SpellError | null {
  const words = markedWords(state);
  const end = state.selection.to;
  return words.find((w) => w.from >= end) ?? words[0] ?? null;
}

class SpellRunner {
  private readonly cache = new BoundedCache<string, SpellRange[]>(CACHE_LIMIT);
  private running = false;
  private again = false;
  /** Raised by every refresh, so that an answer asked for before it is not kept. */
  private generation = 0;
  private ready = false;
  private destroyed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly view: EditorView;
  private readonly options: SpellcheckOptions;

  constructor(view: EditorView, options: SpellcheckOptions) {
    this.view = view;
    this.options = options;
    void options.checker?.ready().then((ok) => {
      if (!ok || this.destroyed) return;
      this.ready = true;
      this.schedule(0);
    });
  }

  forget(): void {
    this.generation += 1;
    this.cache.clear();
  }

  schedule(wait = this.options.waitMs): void {
    if (this.destroyed) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run();
    }, wait);
  }

  destroy(): void {
    this.destroyed = true;
    if (this.timer !== null) clearTimeout(this.timer);
  }

  private async run(): Promise<void> {
    const checker = this.options.checker;
    // Answers given before the word lists are loaded are empty and must not be cached.
    if (!checker || !this.ready) return;
    if (this.running) {
      this.again = true;
      return;
    }
    if (!this.options.isEnabled()) return;
    this.running = true;
    this.again = false;
    try {
      await this.checkAndPublish(checker);
    } finally {
      this.running = false;
    }
    if (this.again && !this.destroyed) this.schedule();
  }

  private async checkAndPublish(checker: SpellChecker): Promise<void> {
    const unseen = [...new Set(textBlocks(this.view.state.doc).map((b) => b.text))].filter(
      (text) => !this.cache.has(text),
    );
    if (unseen.length > 0) {
      const asked = this.generation;
      const results = await checker.check(unseen);
      // A refresh during the request (after "Ignore all") makes its answer out of date.
      if (asked !== this.generation) {
        this.again = true;
        return;
      }
      unseen.forEach((text, i) => this.cache.set(text, results[i] ?? []));
    }
    if (!this.destroyed) this.publish();
  }

  private publish(): void {
    const { state } = this.view;
    const decorations: Decoration[] = [];
    for (const block of textBlocks(state.doc)) {
      const ranges = this.cache.get(block.text);
      if (!ranges) {
        this.again = true;
        continue;
      }
      for (const [start, end] of ranges) {
        const from = block.positions[start];
        const to = block.positions[end];
        if (from === undefined || to === undefined || to <= from) continue;
        decorations.push(Decoration.inline(from, to, { class: SPELL_ERROR_CLASS }));
      }
    }
    const meta: SpellMeta = { decorations: DecorationSet.create(state.doc, decorations) };
    this.view.dispatch(state.tr.setMeta(spellcheckKey, meta).setMeta('addToHistory', false));
  }
}

function spellcheckPlugin(options: SpellcheckOptions): Plugin<SpellState> {
  let runner: SpellRunner | null = null;
  return new Plugin<SpellState>({
    key: spellcheckKey,
    state: {
      init: () => ({ decorations: DecorationSet.empty, nonce: 0 }),
      apply(tr, value) {
        const meta = tr.getMeta(spellcheckKey) as SpellMeta | undefined;
        if (meta && 'decorations' in meta) return { ...value, decorations: meta.decorations };
        if (meta && 'refresh' in meta) {
          runner?.forget();
          return { decorations: DecorationSet.empty, nonce: value.nonce + 1 };
        }
        if (!tr.docChanged) return value;
        return { ...value, decorations: value.decorations.map(tr.mapping, tr.doc) };
      },
    },
    view(view) {
      const own = new SpellRunner(view, options);
      runner = own;
      return {
        update(updated, previous) {
          const before = spellcheckKey.getState(previous);
          const after = spellcheckKey.getState(updated.state);
          if (updated.state.doc !== previous.doc || before?.nonce !== after?.nonce) {
            own.schedule();
          }
        },
        destroy() {
          own.destroy();
          if (runner === own) runner = null;
        },
      };
    },
    props: {
      decorations(state) {
        if (!options.isEnabled()) return DecorationSet.empty;
        const set = spellcheckKey.getState(state)?.decorations ?? DecorationSet.empty;
        const { selection } = state;
        if (!selection.empty) return set;
        // The word being typed stays unmarked while the cursor is in it or at its edges.
        const touching = set.find(selection.from, selection.from);
        return touching.length > 0 ? set.remove(touching) : set;
      },
    },
  });
}

/** Marks misspelt words with the class "spell-error"; see `SpellMenu` for corrections. */
export const Spellcheck = Extension.create<SpellcheckOptions>({
  name: 'pavendorSpellcheck',

  addOptions() {
    return { checker: null, isEnabled: () => false, waitMs: 400 };
  },

  addProseMirrorPlugins() {
    return [spellcheckPlugin(this.options)];
  },
});
