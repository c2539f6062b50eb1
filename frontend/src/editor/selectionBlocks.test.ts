import { afterEach, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { makeEditor, positionOf } from '../test/editorFixture';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

// The top-level blocks marked to be laid out, by their text, for a selection between two words.
it.each([
  ['two', 'two', ['Two.']],
  ['one', 'three', ['One.', 'Three.']],
  ['four', 'four', ['Four.']],
  ['one', 'four', ['One.', 'Four.']],
])('marks the blocks a selection from "%s" to "%s" starts and ends in', (from, to, blocks) => {
  editor = makeEditor('<p>One.</p><h2>Two.</h2><p>Three.</p><ul><li><p>Four.</p></li></ul>');
  const start = positionOf(editor, from[0].toUpperCase() + from.slice(1));
  const end = positionOf(editor, to[0].toUpperCase() + to.slice(1)) + to.length;
  editor.view.dispatch(
    editor.state.tr.setSelection(TextSelection.create(editor.state.doc, start, end)),
  );
  const marked = Array.from(
    editor.view.dom.querySelectorAll(':scope > .editor__selection-block'),
    (block) => block.textContent,
  );
  expect(marked).toEqual(blocks);
});
