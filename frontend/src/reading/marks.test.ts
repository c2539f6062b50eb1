import { afterEach, describe, expect, it } from 'vitest';
import {
  applyMarks,
  fillWithWords,
  POPUP_FLOAT,
  stepWithin,
  toolbarFloat,
  tokensInRange,
  type Rect,
} from './marks';
import { placeFloating } from '../kit/floating';
import {
  MAX_CANVAS_PIXELS,
  MAX_CANVAS_SIDE,
  canvasRatio,
  initialPages,
  pagesToRender,
  slotHeight,
} from './pdfPages';
import type { HighlightColor } from './readingStorage';
import { splitReadingWords } from './readingWords';

afterEach(() => document.body.replaceChildren());

/** A page of two text items, worded as the PDF view does it. */
function page(): HTMLElement {
  const root = document.createElement('div');
  const first = document.createElement('span');
  const second = document.createElement('span');
  first.textContent = 'The cat, the <b>dog</b>';
  second.textContent = 'and THE end';
  root.append(first, second);
  document.body.append(root);
  let n = 0;
  for (const item of [first, second]) {
    fillWithWords(item, splitReadingWords(item.textContent ?? ''), () => `p1:${n++}`);
  }
  return root;
}

const attrs = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>('.rw')].map((el) => [
    el.textContent,
    el.dataset.w,
    el.dataset.k,
    el.dataset.unknown ?? '',
    el.dataset.hl ?? '',
  ]);

describe('word elements and marks', () => {
  it('numbers the words through the page and keeps markup-like text as text', () => {
    const root = page();
    expect(root.querySelector('b')).toBeNull();
    expect(root.textContent).toBe('The cat, the <b>dog</b>and THE end');
    expect(attrs(root)).toEqual([
      ['The', 'the', 'p1:0', '', ''],
      ['cat', 'cat', 'p1:1', '', ''],
      ['the', 'the', 'p1:2', '', ''],
      ['b', 'b', 'p1:3', '', ''],
      ['dog', 'dog', 'p1:4', '', ''],
      ['b', 'b', 'p1:5', '', ''],
      ['and', 'and', 'p1:6', '', ''],
      ['THE', 'the', 'p1:7', '', ''],
      ['end', 'end', 'p1:8', '', ''],
    ]);
  });

  it('marks every occurrence of an unknown word but only the highlighted token, and clears both', () => {
    const root = page();
    applyMarks(root, new Set(['the']), new Map<string, HighlightColor>([['p1:2', 'green']]));
    expect(attrs(root).filter((a) => a[3] || a[4])).toEqual([
      ['The', 'the', 'p1:0', 'true', ''],
      ['the', 'the', 'p1:2', 'true', 'green'],
      ['THE', 'the', 'p1:7', 'true', ''],
    ]);
    applyMarks(root, new Set(), new Map());
    expect(attrs(root).filter((a) => a[3] || a[4])).toEqual([]);
  });
});

describe('tokensInRange', () => {
  const rangeOver = (root: HTMLElement, from: [number, number], to: [number, number]): Range => {
    // Offsets are into the text nodes of the page, in document order.
    const texts: Text[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) texts.push(walker.currentNode as Text);
    const range = document.createRange();
    range.setStart(texts[from[0]], from[1]);
    range.setEnd(texts[to[0]], to[1]);
    return range;
  };
  // Text nodes: 0 "The", 1 " ", 2 "cat", 3 ", ", 4 "the", 5 " <", 6 "b", 7 ">", 8 "dog" ...

  it.each([
    ['inside one word', [2, 1], [2, 2], ['p1:1']],
    ['across two words and the gap', [0, 1], [2, 1], ['p1:0', 'p1:1']],
    ['the gap only', [1, 0], [1, 1], []],
    ['ending where a word ends', [0, 0], [0, 3], ['p1:0']],
    ['starting where a word ends', [0, 3], [2, 3], ['p1:1']],
    ['across both text items', [8, 1], [14, 1], ['p1:4', 'p1:5', 'p1:6', 'p1:7']],
  ] as const)('%s', (_, from, to, expected) => {
    const root = page();
    expect(tokensInRange(rangeOver(root, [...from], [...to]), root)).toEqual(expected);
  });

  it.each([
    ['after the first word element', 0, 1, 1, 1, ['p1:1']],
    ['up to the start of the second word element', 0, 0, 1, 0, ['p1:0']],
  ])('with element boundaries: %s', (_, fromWord, fromOffset, toWord, toOffset, expected) => {
    const root = page();
    const [first, second] = root.querySelectorAll('.rw');
    const words = [first, second];
    const range = document.createRange();
    range.setStart(words[fromWord], fromOffset);
    range.setEnd(words[toWord], toOffset);
    expect(tokensInRange(range, root)).toEqual(expected);
  });

  it('counts the words of pieces a long text has not drawn yet, keyed as they will be', () => {
    // A drawn paragraph, a paragraph still plain text, and a paragraph's second piece (from its
    // sixth segment on) still plain text.
    const root = document.createElement('article');
    const drawn = document.createElement('p');
    fillWithWords(
      drawn,
      splitReadingWords('One two'),
      (() => {
        let n = 0;
        return () => `t0:${n++ * 2}`;
      })(),
    );
    const later = document.createElement('p');
    later.dataset.later = '1';
    later.textContent = 'Three four five.';
    const piece = document.createElement('span');
    Object.assign(piece.dataset, { later: '2', piece: '1', from: '6' });
    piece.textContent = 'six seven';
    root.append(drawn, later, piece);
    document.body.append(root);
    const range = document.createRange();
    range.setStart(drawn.querySelector('.rw')!.firstChild!, 0);
    range.setEnd(piece.firstChild!, 3);
    expect(tokensInRange(range, root)).toEqual(['t0:0', 't0:2', 't1:0', 't1:2', 't1:4', 't2:6']);
    // A selection inside a piece not drawn yet.
    range.setStart(later.firstChild!, 6);
    range.setEnd(later.firstChild!, 10);
    expect(tokensInRange(range, root)).toEqual(['t1:2']);
  });

  it('finds nothing for a range outside the root', () => {
    const root = page();
    const outside = document.createElement('p');
    outside.textContent = 'elsewhere';
    document.body.append(outside);
    const range = document.createRange();
    range.selectNodeContents(outside);
    expect(tokensInRange(range, root)).toEqual([]);
  });
});

const rect = (left: number, top: number, width: number, height: number): Rect => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});
const viewport = { left: 0, top: 0, right: 1000, bottom: 700 };

describe('placement', () => {
  const popup = { width: 288, height: 240 };
  it.each([
    ['under a word in the middle', rect(300, 200, 40, 20), { left: 300, top: 228, side: 'below' }],
    ['at the left edge', rect(2, 50, 30, 18), { left: 8, top: 76, side: 'below' }],
    [
      'near the right edge',
      rect(900, 400, 60, 20),
      { left: 1000 - 8 - 288, top: 428, side: 'below' },
    ],
    [
      'above a word on the last line, its buttons inside the window',
      rect(300, 660, 40, 20),
      { left: 300, top: 660 - 8 - 240, side: 'above' },
    ],
  ])('popup %s', (_, anchor, expected) => {
    expect(placeFloating(anchor, popup, viewport, POPUP_FLOAT)).toEqual(expected);
  });

  const toolbar = { width: 214, height: 36 };
  it.each([
    ['above a selection in the middle', rect(400, 300, 100, 20), { left: 343, top: 254 }, 'above'],
    ['below a selection near the top', rect(400, 63, 100, 20), { left: 343, top: 93 }, 'below'],
    ['above at exactly 64 px', rect(400, 64, 100, 20), { left: 343, top: 18 }, 'above'],
    [
      'inside at the right edge',
      rect(950, 300, 50, 20),
      { left: 1000 - 10 - 214, top: 254 },
      'above',
    ],
    ['inside at the left edge', rect(0, 300, 20, 20), { left: 10, top: 254 }, 'above'],
    [
      'above a selection near the top of a window too short below it',
      { left: 400, right: 500, width: 100, top: 60, bottom: 680, height: 620 },
      { left: 343, top: 14 },
      'above',
    ],
  ])('toolbar %s', (_, selection, expected, side) => {
    expect(placeFloating(selection, toolbar, viewport, toolbarFloat(selection))).toEqual({
      ...expected,
      side,
    });
  });

  // A header 82 px tall (two rows in the smallest window): the toolbar stays off its buttons.
  it.each([
    [
      'below a selection just under the header',
      rect(400, 100, 100, 20),
      { left: 343, top: 130 },
      'below',
    ],
    [
      'above a selection 64 px under the header',
      rect(400, 146, 100, 20),
      { left: 343, top: 100 },
      'above',
    ],
  ])('toolbar %s', (_, selection, expected, side) => {
    expect(placeFloating(selection, toolbar, viewport, toolbarFloat(selection, 82))).toEqual({
      ...expected,
      side,
    });
  });
});

describe('zoom and text size steps', () => {
  const walk = (start: number, step: number, min: number, max: number) => {
    const seen = [start];
    for (let i = 0; i < 20; i++) seen.push(stepWithin(seen[seen.length - 1], step, min, max));
    return [...new Set(seen)];
  };

  it.each([
    ['zoom in', 1.3, 0.15, [1.3, 1.45, 1.6, 1.75, 1.9, 2.05, 2.2, 2.35, 2.5]],
    ['zoom out', 1.3, -0.15, [1.3, 1.15, 1, 0.85, 0.75]],
    ['larger text', 1.15, 0.1, [1.15, 1.25, 1.35, 1.45, 1.55, 1.65, 1.75, 1.85, 1.9]],
    ['smaller text', 1.15, -0.1, [1.15, 1.05, 0.95, 0.9]],
  ])('%s stops at its bound', (name, start, step, expected) => {
    const [min, max] = name.includes('zoom') ? [0.75, 2.5] : [0.9, 1.9];
    expect(walk(start, step, min, max)).toEqual(expected);
  });
});

describe('which PDF pages are drawn', () => {
  it.each([
    ['the first page in view', [1], 300, [1, 2, 3]],
    ['two pages in the middle', [150, 151], 300, [148, 149, 150, 151, 152, 153]],
    ['the last page', [300], 300, [298, 299, 300]],
    ['a two-page document', [1, 2], 2, [1, 2]],
    ['nothing in view', [], 10, []],
  ])('%s', (_, visible, count, expected) => {
    expect([...pagesToRender(visible, count)].sort((a, b) => a - b)).toEqual(expected);
  });

  it.each([
    [300, [1, 2, 3]],
    [1, [1]],
  ])('starts a %i-page document with %j', (count, expected) => {
    expect([...initialPages(count)]).toEqual(expected);
  });

  it.each([
    ['its own height', 800, 792, 1.3, 1040],
    ['the first page height', undefined, 792, 1.3, 1030],
    ['40 % of the window', undefined, undefined, 1.3, 320],
  ])('sizes an empty slot by %s', (_, own, first, scale, expected) => {
    expect(slotHeight(own, first, scale, 800)).toBe(expected);
  });

  it.each([
    ['a Letter page keeps the screen ratio', 612, 792, 2, 2],
    ['a banner is held to the widest side', 30_000, 400, 1, MAX_CANVAS_SIDE / 30_000],
    ['a tall strip is held to the tallest side', 400, 20_000, 1.5, MAX_CANVAS_SIDE / 20_000],
    ['a poster is held to the area', 14_400, 14_400, 2, Math.sqrt(MAX_CANVAS_PIXELS) / 14_400],
    ['an empty page keeps the screen ratio', 0, 0, 2, 2],
  ])('draws %s', (_, width, height, device, expected) => {
    const ratio = canvasRatio(width, height, device);
    expect(ratio).toBeCloseTo(expected, 9);
    expect(Math.floor(width * ratio)).toBeLessThanOrEqual(MAX_CANVAS_SIDE);
    expect(Math.floor(height * ratio)).toBeLessThanOrEqual(MAX_CANVAS_SIDE);
    expect(Math.floor(width * ratio) * Math.floor(height * ratio)).toBeLessThanOrEqual(
      MAX_CANVAS_PIXELS,
    );
  });
});
