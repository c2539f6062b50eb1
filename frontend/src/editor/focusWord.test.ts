import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { makeEditor, positionOf } from '../test/editorFixture';
import { clearFocusWord, findFocusRange, focusWordKey, setFocusWord } from './focusWord';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

/** The found text, whether whole, and its occurrence number in the document. */
function find(html: string, word: string): [string, boolean, number] | null {
  editor?.destroy();
  editor = makeEditor(html);
  const range = findFocusRange(editor.state.doc, word);
  if (!range) return null;
  const text = editor.state.doc.textBetween(range.from, range.to);
  let nth = 0;
  while (positionOf(editor, text, nth) !== range.from) nth++;
  return [text, range.whole, nth];
}

describe('findFocusRange', () => {
  it.each([
    ['<p>Cats and cat.</p>', 'cat', ['cat', true, 0]],
    ['<p>category, cat</p>', ' CAT ', ['cat', true, 1]],
    ['<p>concatenate</p>', 'cat', ['cat', false, 0]],
    ['<p>cat-like cat\u2019s cat</p>', 'cat', ['cat', true, 2]],
    ['<p>bobcat</p><p>Cat here</p>', 'cat', ['Cat', true, 0]],
    ['<p>well-known</p>', 'well', ['well', false, 0]],
    ['<p>ca<strong>t</strong></p>', 'cat', null],
    ['<p>dog</p>', 'cat', null],
    ['<p>cat</p>', '   ', null],
  ])('%s / %j', (html, word, expected) => {
    expect(find(html, word)).toEqual(expected);
  });
});

describe('focused-word decoration', () => {
  const classes = (e: Editor) =>
    focusWordKey
      .getState(e.state)!
      .find()
      .map((d) => [
        d.from,
        d.to,
        (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class,
      ]);

  it('shows one range, follows edits before it and is cleared', () => {
    editor = makeEditor('<p>the concatenation</p>');
    const range = findFocusRange(editor.state.doc, 'cat')!;
    setFocusWord(editor.view, range);
    expect(classes(editor)).toEqual([[range.from, range.to, 'word-focus word-focus--partial']]);
    editor.commands.insertContentAt(1, 'xx ');
    expect(classes(editor)).toEqual([[range.from + 3, range.to + 3, expect.any(String)]]);
    setFocusWord(editor.view, { from: 1, to: 3, whole: true });
    expect(classes(editor)).toEqual([[1, 3, 'word-focus']]);
    clearFocusWord(editor.view);
    expect(classes(editor)).toEqual([]);
  });
});
