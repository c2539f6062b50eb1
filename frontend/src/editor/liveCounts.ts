import { getTextBetween, getTextSerializersFromSchema } from '@tiptap/core';
import type { Node as ProseMirrorNode, Schema } from '@tiptap/pm/model';
import type { LiveCounts } from '../stores/notesStore';

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;

function isLetterOrDigit(cp: number): boolean {
  if (cp < 0x80) return (cp >= 48 && cp <= 57) || (cp >= 65 && cp <= 90) || (cp >= 97 && cp <= 122);
  return LETTER_OR_DIGIT.test(String.fromCodePoint(cp));
}

/**
 * The words and characters of a text exactly as `countWords` and `countChars` count them, in
 * one pass without building strings.
 */
export function liveCounts(text: string): LiveCounts {
  let words = 0;
  let chars = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    let cp = text.charCodeAt(i);
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        cp = ((cp - 0xd800) << 10) + (low - 0xdc00) + 0x10000;
        i++;
      }
    }
    chars++;
    const letter = isLetterOrDigit(cp);
    if (inWord) {
      inWord = letter || cp === 0x27 || cp === 0x2019 || cp === 0x2d;
    } else if (letter) {
      words++;
      inWord = true;
    }
  }
  return { words, chars };
}

const BLOCK_SEPARATOR = '\n\n';

/**
 * Counts a document as `liveCounts` counts its text (`editor.getText()`: the top-level blocks'
 * texts joined by a blank line) without building that text: each top-level block is counted once
 * and remembered by its node, which an edit replaces only where it changed, so a key in a long
 * note counts one paragraph. Words never run across the blank line, so the blocks' counts add up.
 */
export function documentCounter(schema: Schema): (doc: ProseMirrorNode) => LiveCounts {
  const textSerializers = getTextSerializersFromSchema(schema);
  const known = new WeakMap<ProseMirrorNode, LiveCounts>();
  return (doc) => {
    let words = 0;
    let chars = 0;
    doc.forEach((block, offset, index) => {
      let counts = known.get(block);
      if (!counts) {
        const range = { from: offset, to: offset + block.nodeSize };
        const text = getTextBetween(doc, range, {
          blockSeparator: BLOCK_SEPARATOR,
          textSerializers,
        });
        counts = liveCounts(text);
        known.set(block, counts);
      }
      words += counts.words;
      chars += counts.chars + (index > 0 ? BLOCK_SEPARATOR.length : 0);
    });
    return { words, chars };
  };
}
