import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DOC_KEY_PREFIX,
  RECENTS_KEY,
  readDocState,
  readRecents,
  readingDocId,
  recordOpening,
  removeRecent,
  saveDocChange,
  saveDocState,
  touchesDocState,
  touchesRecents,
  type HighlightColor,
} from './readingStorage';

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;
const marks = (unknown: string[], highlights: [string, HighlightColor][]) => ({
  unknown: new Set(unknown),
  highlights: new Map(highlights),
});

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('readingDocId', () => {
  it.each([
    ['', '45h'],
    ['a', '3t3a'],
    // These pass 32 bits and wrap; the second and third count UTF-16 units, not bytes.
    ['/home/ada/Books/Reader.pdf', '1ac8e21'],
    ['C:\\Users\\Ada\\caf\u00e9.txt', '11e5s33'],
    ['/tmp/\u{1F4D8} notes.md', '1uqbf8x'],
  ])('%j -> %s', (path, id) => {
    expect(readingDocId(path)).toBe(id);
  });
});

describe('the recent list', () => {
  it('keeps one entry per path, moved to the top with its counts', () => {
    recordOpening('/a.pdf', 'a.pdf', 'pdf', 100);
    recordOpening('/b.txt', 'B title', 'text', 200);
    saveDocState(readingDocId('/a.pdf'), marks(['cat', 'dog'], [['p1:0', 'pink']]));
    recordOpening('/a.pdf', 'a.pdf', 'pdf', 300);

    expect(readRecents()).toEqual([
      {
        id: readingDocId('/a.pdf'),
        path: '/a.pdf',
        title: 'a.pdf',
        kind: 'pdf',
        at: 300,
        unknownCount: 2,
        highlightCount: 1,
      },
      {
        id: readingDocId('/b.txt'),
        path: '/b.txt',
        title: 'B title',
        kind: 'text',
        at: 200,
        unknownCount: 0,
        highlightCount: 0,
      },
    ]);
  });

  it('drops the oldest of thirteen documents but keeps its marks until removed', () => {
    for (let i = 1; i <= 12; i++) recordOpening(`/doc${i}.txt`, `Doc ${i}`, 'text', i);
    saveDocState(readingDocId('/doc1.txt'), marks(['kept'], []));
    recordOpening('/doc13.txt', 'Doc 13', 'text', 13);

    const recents = readRecents();
    expect(recents).toHaveLength(12);
    expect(recents[0].path).toBe('/doc13.txt');
    expect(recents.some((r) => r.path === '/doc1.txt')).toBe(false);
    expect([...readDocState(readingDocId('/doc1.txt')).unknown]).toEqual(['kept']);
  });

  it('forgets a removed entry and its marks, so opening it again starts clean', () => {
    const id = recordOpening('/x.md', 'X', 'text', 1);
    saveDocState(id, marks(['word'], [['t0:0', 'yellow']]));
    removeRecent(id);

    expect(readRecents()).toEqual([]);
    expect(localStorage.getItem(DOC_KEY_PREFIX + id)).toBeNull();
    recordOpening('/x.md', 'X', 'text', 2);
    expect(readRecents()[0]).toMatchObject({ unknownCount: 0, highlightCount: 0 });
    expect(readDocState(id).unknown.size).toBe(0);
  });

  it('keeps two paths of one hash apart, each with its own entry and marks', () => {
    const [a, b, c] = ['/books/Ab.txt', '/books/BA.txt', '/books/C .txt'];
    expect(new Set([a, b, c].map(readingDocId)).size).toBe(1);
    const aId = recordOpening(a, 'Ab', 'text', 1);
    expect(aId).toBe(readingDocId(a));
    saveDocState(aId, marks(['harbour'], [['t0:0', 'green']]));

    const bId = recordOpening(b, 'BA', 'text', 2);
    expect(bId).not.toBe(aId);
    expect(readDocState(bId).unknown.size).toBe(0);
    saveDocState(bId, marks(['tide'], []));
    expect(readRecents().map((r) => [r.path, r.unknownCount])).toEqual([
      [b, 1],
      [a, 1],
    ]);
    expect(recordOpening(a, 'Ab', 'text', 3)).toBe(aId);
    expect([...readDocState(aId).unknown]).toEqual(['harbour']);

    // Removing one leaves the other's marks; the survivor keeps its id once the first id is free.
    removeRecent(aId);
    expect(recordOpening(b, 'BA', 'text', 4)).toBe(bId);
    expect([...readDocState(bId).unknown]).toEqual(['tide']);
    expect(recordOpening(a, 'Ab', 'text', 5)).toBe(aId);
    expect(readDocState(aId).unknown.size).toBe(0);

    // Marks left under a second id by an entry that has since left the list go to nobody else.
    localStorage.setItem(RECENTS_KEY, JSON.stringify(readRecents().filter((r) => r.path === a)));
    const cId = recordOpening(c, 'C', 'text', 6);
    expect([aId, bId]).not.toContain(cId);
    expect(readDocState(cId).unknown.size).toBe(0);
  });

  it('reads only well-formed entries, newest first, at most twelve', () => {
    const good = (n: number) => ({
      id: `id${n}`,
      path: `/p${n}`,
      title: `T${n}`,
      kind: n % 2 ? 'pdf' : 'text',
      at: n,
      unknownCount: 0,
      highlightCount: 0,
    });
    localStorage.setItem(
      RECENTS_KEY,
      JSON.stringify([
        good(1),
        { ...good(2), kind: 'epub' },
        { ...good(3), at: '3' },
        { ...good(4), title: null },
        null,
        'text',
        ...Array.from({ length: 14 }, (_, i) => good(10 + i)),
      ]),
    );
    const recents = readRecents();
    expect(recents.map((r) => r.at)).toEqual([23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12]);
  });

  it.each(['{"id":"x"}', 'not json', '42', 'null'])('reads %j as an empty list', (raw) => {
    localStorage.setItem(RECENTS_KEY, raw);
    expect(readRecents()).toEqual([]);
  });
});

describe('a document state', () => {
  it('keeps text words and the five colours only', () => {
    localStorage.setItem(
      `${DOC_KEY_PREFIX}d`,
      '{"unknown":["cat",7,null,"dog"],' +
        '"highlights":{"t0:1":"green","t0:2":"purple","t0:3":5,"__proto__":"blue"}}',
    );
    const state = readDocState('d');
    expect([...state.unknown]).toEqual(['cat', 'dog']);
    expect([...state.highlights]).toEqual([
      ['t0:1', 'green'],
      ['__proto__', 'blue'],
    ]);
  });

  it.each(['[1,2]', '"x"', '{"unknown":"cat","highlights":["yellow"]}', '{broken'])(
    'reads %j as no marks',
    (raw) => {
      localStorage.setItem(`${DOC_KEY_PREFIX}d`, raw);
      const state = readDocState('d');
      expect(state.unknown.size + state.highlights.size).toBe(0);
    },
  );

  it('round-trips through storage and counts into its recent entry', () => {
    const id = recordOpening('/book.pdf', 'book.pdf', 'pdf', 1);
    saveDocState(
      id,
      marks(
        ['the', 'cat'],
        [
          ['p1:0', 'yellow'],
          ['p2:4', 'orange'],
        ],
      ),
    );
    expect(stored(DOC_KEY_PREFIX + id)).toEqual({
      unknown: ['the', 'cat'],
      highlights: { 'p1:0': 'yellow', 'p2:4': 'orange' },
    });
    expect(readRecents()[0]).toMatchObject({ unknownCount: 2, highlightCount: 2 });
    const back = readDocState(id);
    expect([...back.unknown]).toEqual(['the', 'cat']);
    expect(back.highlights.get('p2:4')).toBe('orange');
  });

  it('writes the state even without a recent entry, and leaves the list alone', () => {
    saveDocState('lonely', marks(['a'], []));
    expect(stored(`${DOC_KEY_PREFIX}lonely`)).toEqual({ unknown: ['a'], highlights: {} });
    expect(localStorage.getItem(RECENTS_KEY)).toBeNull();
  });
});

describe('an edit of a document state', () => {
  it("lands on the marks stored now, so another tab's marks stay", () => {
    const id = recordOpening('/story.md', 'Story', 'text', 1);
    // This tab read the document empty; another tab has stored these since.
    saveDocState(
      id,
      marks(
        ['tide', 'dawn'],
        [
          ['t0:1', 'green'],
          ['t0:5', 'blue'],
        ],
      ),
    );
    saveDocChange(id, {
      unknown: new Map([
        ['harbour', true],
        ['dawn', false],
        ['never', false],
      ]),
      highlights: new Map([
        ['t0:3', 'yellow'],
        ['t0:5', null],
        ['t0:1', 'pink'],
      ]),
    });
    expect(stored(DOC_KEY_PREFIX + id)).toEqual({
      unknown: ['tide', 'harbour'],
      highlights: { 't0:1': 'pink', 't0:3': 'yellow' },
    });
    expect(readRecents()[0]).toMatchObject({ unknownCount: 2, highlightCount: 2 });
  });

  it('starts from no marks when the stored value is missing or malformed', () => {
    localStorage.setItem(`${DOC_KEY_PREFIX}d`, '{broken');
    saveDocChange('d', { unknown: new Map([['cat', true]]) });
    expect(stored(`${DOC_KEY_PREFIX}d`)).toEqual({ unknown: ['cat'], highlights: {} });
  });
});

describe('storage events of other tabs', () => {
  const areas = { local: localStorage, session: sessionStorage };
  it.each([
    [`${DOC_KEY_PREFIX}d`, 'local', true, false],
    [`${DOC_KEY_PREFIX}e`, 'local', false, false],
    [RECENTS_KEY, 'local', false, true],
    [null, 'local', true, true],
    [`${DOC_KEY_PREFIX}d`, 'session', false, false],
    [null, 'session', false, false],
  ] as const)('%j in %s storage: document %s, list %s', (key, area, doc, list) => {
    const event = new StorageEvent('storage', { key, storageArea: areas[area] });
    expect(touchesDocState(event, 'd')).toBe(doc);
    expect(touchesRecents(event)).toBe(list);
  });
});

describe('without working storage', () => {
  it('reads nothing and writes nothing, without throwing', () => {
    const fail = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(fail);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(fail);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(fail);

    expect(recordOpening('/a.pdf', 'a.pdf', 'pdf', 1)).toBe(readingDocId('/a.pdf'));
    expect(readRecents()).toEqual([]);
    expect(() => saveDocState('x', marks(['w'], []))).not.toThrow();
    expect(() => removeRecent('x')).not.toThrow();
    expect(readDocState('x').unknown.size).toBe(0);
  });
});
