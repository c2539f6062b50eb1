import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { buildEditorExtensions } from '../editor/extensions';

/** A note editor on a detached element, with the note's own extensions. */
export function makeEditor(content: string): Editor {
  return new Editor({
    element: document.createElement('div'),
    extensions: buildEditorExtensions('Start writing…', null, () => false),
    content,
    injectCSS: false,
  });
}

/** The document position of the n-th occurrence (from 0) of `text` inside one text block. */
export function positionOf(editor: Editor, text: string, nth = 0): number {
  let found = -1;
  let seen = 0;
  editor.state.doc.descendants((node, pos) => {
    if (found >= 0) return false;
    if (!node.isTextblock) return true;
    const content = node.textBetween(0, node.content.size, undefined, '\n');
    for (let at = content.indexOf(text); at >= 0; at = content.indexOf(text, at + 1)) {
      if (seen++ === nth) {
        found = pos + 1 + at;
        return false;
      }
    }
    return false;
  });
  if (found < 0) throw new Error(`"${text}" is not in the document`);
  return found;
}

/** Selects the n-th occurrence of `text`. */
export function select(editor: Editor, text: string, nth = 0): void {
  const from = positionOf(editor, text, nth);
  editor.view.dispatch(
    editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, from + text.length)),
  );
}
