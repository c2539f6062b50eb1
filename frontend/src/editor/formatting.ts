import type { Editor } from '@tiptap/core';

/** Marks that "Remove formatting" leaves alone: only their own commands remove them. */
export const KEPT_MARKS: ReadonlySet<string> = new Set(['highlight', 'listeningStatus']);

/** Removes every other mark from the selection and turns its blocks into paragraphs. */
export function clearFormatting(editor: Editor): boolean {
  return editor
    .chain()
    .focus()
    .command(({ tr, state }) => {
      const types = Object.values(state.schema.marks).filter((t) => !KEPT_MARKS.has(t.name));
      for (const range of state.selection.ranges) {
        for (const type of types) tr.removeMark(range.$from.pos, range.$to.pos, type);
      }
      const stored = tr.storedMarks ?? state.storedMarks;
      if (stored) tr.setStoredMarks(stored.filter((m) => KEPT_MARKS.has(m.type.name)));
      return true;
    })
    .clearNodes()
    .run();
}
