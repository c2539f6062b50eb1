import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { positionOf } from '../../test/editorFixture';
import { dispatchShortcut, resetShortcutsForTests } from '../../shortcuts/shortcuts';
import { initialUiFields, uiStore } from '../../stores/uiStore';
import { buildEditorExtensions } from '../extensions';
import type { SpellRange } from './protocol';
import type { SpellChecker } from './spellChecker';
import { SpellMenu } from './SpellMenu';
import { spellcheckKey } from './spellcheckPlugin';
import { findCandidates, plainApostrophes } from './words';

interface FakeChecker extends SpellChecker {
  ignored: string[];
  /** Suggestion requests not answered yet, by word. */
  waiting: Map<string, (list: string[]) => void>;
}

/** Marks the listed words (any case) and suggests from a table; `hold` delays suggestions. */
function fakeChecker(misspelt: string[], table: Record<string, string[]>, hold = false) {
  const ignoredKeys = new Set<string>();
  const checker: FakeChecker = {
    ignored: [],
    waiting: new Map(),
    ready: async () => true,
    check: async (texts) =>
      texts.map((text) =>
        findCandidates(text)
          .filter((c) => {
            const key = plainApostrophes(c.word).toLowerCase();
            return misspelt.includes(key) && !ignoredKeys.has(key);
          })
          .map((c): SpellRange => [c.start, c.end]),
      ),
    suggest: (word) =>
      hold
        ? new Promise((resolve) => checker.waiting.set(word, resolve))
        : Promise.resolve(table[word] ?? []),
    ignore: (word) => {
      checker.ignored.push(word);
      ignoredKeys.add(word.toLowerCase());
    },
  };
  return checker;
}

let enabled = true;

// Rendering the first editor of a file is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });
// Checking runs 400 ms after a change.
const SETTLE = { timeout: 5000 };
let editor: Editor | null = null;

async function mount(content: string, checker: SpellChecker): Promise<Editor> {
  const element = document.createElement('div');
  document.body.append(element);
  const e = new Editor({
    element,
    extensions: buildEditorExtensions('Start writing…', checker, () => enabled),
    content,
    injectCSS: false,
  });
  editor = e;
  render(<SpellMenu editor={e} />);
  await vi.waitFor(() => {
    expect(spellcheckKey.getState(e.state)?.decorations.find().length).toBeGreaterThan(0);
  }, SETTLE);
  return e;
}

const press = (key: string) =>
  act(() => {
    dispatchShortcut(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });

const menu = () => screen.queryByRole('dialog', { name: 'Spelling suggestions' });
const selected = (e: Editor) =>
  e.state.doc.textBetween(e.state.selection.from, e.state.selection.to);

function placeCursor(e: Editor, position: number) {
  act(() => e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, position))));
}

beforeAll(() => {
  // jsdom has no layout: positions and boxes come back empty.
  const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects = noRects;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
  Object.assign(Text.prototype, { getClientRects: noRects });
  document.elementFromPoint = () => null;
});

beforeEach(() => {
  enabled = true;
  resetShortcutsForTests();
  uiStore.setState({ ...initialUiFields, vocabTagIds: [] });
});

afterEach(() => {
  cleanup();
  editor?.destroy();
  editor = null;
  document.body.innerHTML = '';
});

describe('F7', () => {
  it('selects the next misspelling, wraps around, and opens the menu with its suggestions', async () => {
    const e = await mount(
      '<p>one teh two wrng</p>',
      fakeChecker(['teh', 'wrng'], { wrng: ['wrong', 'wring'] }),
    );
    placeCursor(e, positionOf(e, 'two'));
    press('F7');
    await screen.findByRole('dialog', { name: 'Spelling suggestions' });
    expect(selected(e)).toBe('wrng');
    expect(menu()!.textContent).toContain('Spelling suggestions \u00b7 wrng');
    const first = await within(menu()!).findByRole('button', { name: 'wrong' });
    expect(document.activeElement).toBe(first);

    fireEvent.keyDown(first, { key: 'Escape' });
    expect(menu()).toBeNull();
    press('F7');
    await screen.findByRole('dialog');
    expect(selected(e)).toBe('teh');
    expect(await within(menu()!).findByText('No suggestions.')).toBeTruthy();
  });

  it('shows the hint when nothing is marked, until the document changes', async () => {
    const e = await mount('<p>teh</p>', fakeChecker(['teh'], {}));
    act(() => e.view.dispatch(e.state.tr.insertText('the', 1, 4)));
    await vi.waitFor(
      () => expect(spellcheckKey.getState(e.state)?.decorations.find()).toEqual([]),
      SETTLE,
    );
    press('F7');
    const hint = screen.getByRole('status');
    expect(hint.textContent).toBe(
      'No spelling errors found so far. Newly typed text may still be checking.',
    );
    expect(hint.classList.contains('practice-hint')).toBe(true);
    act(() => void e.commands.insertContent('x'));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('does nothing while spell checking is off', async () => {
    const e = await mount('<p>teh</p>', fakeChecker(['teh'], {}));
    enabled = false;
    placeCursor(e, 1);
    press('F7');
    await new Promise((r) => requestAnimationFrame(r));
    expect(menu()).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(selected(e)).toBe('');
  });
});

describe('the menu', () => {
  async function openOn(content: string, word: string, checker: FakeChecker) {
    const e = await mount(content, checker);
    placeCursor(e, 1);
    press('F7');
    await screen.findByRole('dialog');
    expect(selected(e)).toBe(word);
    return e;
  }

  it('replaces the word with a chosen suggestion', async () => {
    const e = await openOn(
      '<p>say teh word</p>',
      'teh',
      fakeChecker(['teh'], { teh: ['the', 'ten'] }),
    );
    fireEvent.click(await within(menu()!).findByRole('button', { name: 'ten' }));
    expect(e.getText()).toBe('say ten word');
    expect(menu()).toBeNull();
  });

  it('unmarks the corrected word at once, so F7 goes on to the next misspelling', async () => {
    const e = await openOn(
      '<p>say teh wrng word</p>',
      'teh',
      fakeChecker(['teh', 'wrng'], { teh: ['the'] }),
    );
    fireEvent.click(await within(menu()!).findByRole('button', { name: 'the' }));
    expect(e.getText()).toBe('say the wrng word');
    placeCursor(e, 1);
    press('F7');
    await vi.waitFor(() => expect(menu()?.textContent).toContain('\u00b7 wrng'));
  });

  it('closes on any change of the document or the selection', async () => {
    const checker = fakeChecker(['teh'], { teh: ['the'] });
    const e = await openOn('<p>say teh word</p>', 'teh', checker);
    act(() => void e.commands.insertContentAt(1, 'We '));
    expect(menu()).toBeNull();
    press('F7');
    await screen.findByRole('dialog');
    placeCursor(e, 1);
    expect(menu()).toBeNull();
  });

  it('drops suggestions that arrive after it closed', async () => {
    const checker = fakeChecker(['teh', 'wrng'], {}, true);
    await openOn('<p>teh and wrng</p>', 'teh', checker);
    expect(within(menu()!).getByText('Checking…')).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(menu()).toBeNull();
    press('F7');
    await vi.waitFor(() => expect(menu()?.textContent).toContain('\u00b7 wrng'));
    await act(async () => checker.waiting.get('teh')!(['the']));
    expect(within(menu()!).queryByRole('button', { name: 'the' })).toBeNull();
    expect(within(menu()!).getByText('Checking…')).toBeTruthy();
    await act(async () => checker.waiting.get('wrng')!(['wrong']));
    expect(within(menu()!).getByRole('button', { name: 'wrong' })).toBeTruthy();
  });

  it('moves the focus through its buttons with the arrow keys, wrapping around', async () => {
    await openOn('<p>teh</p>', 'teh', fakeChecker(['teh'], { teh: ['the'] }));
    const names = () => (document.activeElement as HTMLElement).textContent;
    await vi.waitFor(() => expect(names()).toBe('the'));
    const steps: [string, string][] = [
      ['ArrowUp', 'Add to vocabulary'],
      ['ArrowUp', 'Ignore all'],
      ['ArrowDown', 'Add to vocabulary'],
      ['ArrowDown', 'the'],
      ['ArrowDown', 'Look up in dictionary'],
    ];
    for (const [key, name] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(names()).toBe(name);
    }
  });

  it('gives the focus back to the editor when it was opened by keyboard', async () => {
    const e = await openOn('<p>teh</p>', 'teh', fakeChecker(['teh'], { teh: ['the'] }));
    await within(menu()!).findByRole('button', { name: 'the' });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(e.view.dom);
  });

  it('"Ignore all" forgets the word everywhere, curly apostrophe and all', async () => {
    const checker = fakeChecker(["teh's", 'wrng'], {});
    const e = await openOn('<p>teh\u2019s cat, Teh\u2019s dog, wrng</p>', 'teh\u2019s', checker);
    fireEvent.click(within(menu()!).getByRole('button', { name: 'Ignore all' }));
    expect(checker.ignored).toEqual(["teh's"]);
    expect(menu()).toBeNull();
    await vi.waitFor(() => {
      const words = spellcheckKey
        .getState(e.state)!
        .decorations.find()
        .map((d) => e.state.doc.textBetween(d.from, d.to));
      expect(words).toEqual(['wrng']);
    }, SETTLE);
  });

  it.each([
    ['Look up in dictionary', { kind: 'dictionary', word: 'teh', context: 'We saw teh cat.' }],
    ['Add to vocabulary', { kind: 'dictionary', word: 'teh', context: null }],
  ])('"%s" opens the dictionary panel', async (button, panel) => {
    await openOn('<p>We saw teh cat. Then more.</p>', 'teh', fakeChecker(['teh'], {}));
    fireEvent.click(within(menu()!).getByRole('button', { name: button }));
    expect(uiStore.getState().panel).toEqual(panel);
    expect(menu()).toBeNull();
  });
});

describe('opening by pointer', () => {
  async function pointAt(word: string) {
    const e = await mount('<p>one teh two</p>', fakeChecker(['teh'], {}));
    const at = positionOf(e, word) + 1;
    e.view.posAtCoords = () => ({ pos: at, inside: -1, affinity: 1 });
    return e;
  }

  it('a context-menu press on a marked word opens the menu instead of the browser\u2019s', async () => {
    const e = await pointAt('teh');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => void e.view.dom.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });

  it('leaves the browser\u2019s menu alone elsewhere', async () => {
    const e = await pointAt('two');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => void e.view.dom.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(false);
    expect(menu()).toBeNull();
  });

  /**
   * A left press on the view and its release, `moved` pixels further right. The editor's own
   * press handling is kept out: it needs a selection API that jsdom lacks.
   */
  function click(e: Editor, { detail = 1, shiftKey = false, moved = 0 } = {}) {
    const at = { clientX: 40, clientY: 20, button: 0, detail, shiftKey };
    const shield = (event: Event) => event.stopPropagation();
    const parent = e.view.dom.parentElement!;
    parent.addEventListener('mousedown', shield, true);
    act(() => {
      e.view.dom.dispatchEvent(new MouseEvent('mousedown', { ...at, bubbles: true }));
      window.dispatchEvent(new MouseEvent('mouseup', { ...at, clientX: at.clientX + moved }));
    });
    parent.removeEventListener('mousedown', shield, true);
  }

  it.each([
    ['a single click opens it', {}, false, true],
    ['a double click does not', { detail: 2 }, false, false],
    ['a shift click does not', { shiftKey: true }, false, false],
    ['a press dragged across the text does not', { moved: 30 }, false, false],
    ['a release with text selected does not', {}, true, false],
  ])('%s', async (_name, how, withSelection, opens) => {
    const e = await pointAt('teh');
    if (withSelection) {
      const text = e.view.dom.querySelector('p')!.firstChild!;
      window.getSelection()!.setBaseAndExtent(text, 0, text, 3);
    }
    click(e, how);
    expect(menu() !== null).toBe(opens);
  });

  it('stays open while the cursor moves within its word, and closes when it leaves', async () => {
    const e = await pointAt('teh');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => void e.view.dom.dispatchEvent(event));
    await screen.findByRole('dialog');
    const teh = positionOf(e, 'teh');
    for (const at of [teh + 2, teh, teh + 3]) {
      placeCursor(e, at);
      expect(menu()).not.toBeNull();
    }
    placeCursor(e, positionOf(e, 'two'));
    expect(menu()).toBeNull();
  });

  it('a press outside closes it', async () => {
    const e = await pointAt('teh');
    click(e);
    await screen.findByRole('dialog');
    fireEvent.mouseDown(document.body);
    expect(menu()).toBeNull();
  });
});
