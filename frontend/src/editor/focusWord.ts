import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

export interface FocusRange {
  from: number;
  to: number;
  whole: boolean;
}

export const focusWordKey = new PluginKey<DecorationSet>('pavendorFocusWord');

const WORD_CHAR = /[\p{L}\p{N}'\u2019-]/u;

function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && WORD_CHAR.test(ch);
}

function codePointBefore(text: string, index: number): string | undefined {
  if (index <= 0) return undefined;
  const low = text.charCodeAt(index - 1);
  const pair = low >= 0xdc00 && low <= 0xdfff && index >= 2;
  return text.slice(pair ? index - 2 : index - 1, index);
}

function codePointAt(text: string, index: number): string | undefined {
  const cp = text.codePointAt(index);
  return cp === undefined ? undefined : String.fromCodePoint(cp);
}

function search(doc: PmNode, word: string, whole: boolean): FocusRange | null {
  let found: FocusRange | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (!node.isText || !node.text) return true;
    const lower = node.text.toLowerCase();
    // Offsets of a piece whose lower-case form changed length would not match the document.
    if (lower.length !== node.text.length) return false;
    for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
      const bounded =
        !isWordChar(codePointBefore(lower, at)) &&
        !isWordChar(codePointAt(lower, at + word.length));
      if (!whole || bounded) {
        found = { from: pos + at, to: pos + at + word.length, whole };
        return false;
      }
    }
    return false;
  });
  return found;
}

/** The first whole-word occurrence of `word` in the document, else the first partial one. */
export function findFocusRange(doc: PmNode, word: string): FocusRange | null {
  const needle = word.toLowerCase().trim();
  if (needle === '') return null;
  return search(doc, needle, true) ?? search(doc, needle, false);
}

export function setFocusWord(view: EditorView, range: FocusRange): void {
  view.dispatch(view.state.tr.setMeta(focusWordKey, range));
}

export function clearFocusWord(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(focusWordKey, 'clear'));
}

/** Shows one word looked for in the note (the vocabulary's "find in note"). */
export const FocusWord = Extension.create({
  name: 'pavendorFocusWord',

  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: focusWordKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const meta = tr.getMeta(focusWordKey) as FocusRange | 'clear' | undefined;
            if (meta === 'clear') return DecorationSet.empty;
            if (meta) {
              const cls = meta.whole ? 'word-focus' : 'word-focus word-focus--partial';
              return DecorationSet.create(tr.doc, [
                Decoration.inline(meta.from, meta.to, { class: cls }),
              ]);
            }
            return set.map(tr.mapping, tr.doc);
          },
        },
        props: {
          decorations: (state) => focusWordKey.getState(state),
        },
      }),
    ];
  },
});
