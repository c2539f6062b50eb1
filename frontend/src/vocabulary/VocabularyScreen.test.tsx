import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { fakeBackend } from '../test/fakeBackend';
import { folder, group, tag, word } from '../test/vocabularyFixture';
import { settingsStore } from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import type {
  Tag,
  VocabularyFilter,
  VocabularyFolder,
  VocabularyGroup,
  VocabularyItem,
} from './vocabularyApi';
import { VocabularyScreen } from './VocabularyScreen';

vi.setConfig({ testTimeout: 20_000 });

/** What the fake back end holds; every command answers from it, as often as it is called. */
interface Data {
  words: VocabularyItem[];
  total?: number;
  tags: Tag[];
  groups: VocabularyGroup[];
  folders: VocabularyFolder[];
}

let backend: ReturnType<typeof fakeBackend>;
let data: Data;
const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};

function serve(cmd: string, answer: (args: Record<string, unknown>) => unknown) {
  handlers[cmd] = answer;
}

function startBackend() {
  backend = fakeBackend();
  const original = backend.answer;
  // Each command gets a long queue of the same handler, which reads `handlers` at call time.
  for (const cmd of [
    'vocabulary_page',
    'tags_list',
    'groups_list',
    'folders_list',
    'review_due_count',
    'vocabulary_delete_many',
    'groups_create',
    'groups_add_words',
    'groups_remove_words',
    'groups_move_words',
    'review_session',
    'folders_delete',
    'groups_delete',
    'groups_set_folder',
    'vocabulary_save',
    'settings_get',
  ]) {
    original(
      cmd,
      ...Array.from({ length: 60 }, () => (args: Record<string, unknown>) => handlers[cmd](args)),
    );
  }
  serve('vocabulary_page', (args) => {
    const filter = args.filter as VocabularyFilter;
    const offset = filter.offset ?? 0;
    return {
      items: data.words.slice(offset, offset + 500),
      total: data.total ?? data.words.length,
      limit: 500,
      offset,
    };
  });
  serve('tags_list', () => data.tags);
  serve('groups_list', () => data.groups);
  serve('folders_list', () => data.folders);
  serve('review_due_count', () => 0);
}

const pages = () =>
  backend.calls.filter((c) => c.cmd === 'vocabulary_page').map((c) => c.args.filter);
const lastFilter = () => pages().at(-1);
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const toastTexts = () => toastStore.getState().toasts.map((t) => t.message);

async function show() {
  render(<VocabularyScreen />);
  await settle(250);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  uiStore.setState({ ...initialUiFields, view: 'vocabulary' });
  vocabularyStore.getState().reset();
  toastStore.getState().clear();
  data = { words: [], tags: [], groups: [], folders: [] };
  startBackend();
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

describe('the filter', () => {
  it('sends one search 220 ms after the last keystroke, trimmed, and none for blanks', async () => {
    await show();
    const before = pages().length;
    const box = screen.getByRole('searchbox', { name: 'Search words, meanings, notes' });
    fireEvent.change(box, { target: { value: ' ru' } });
    await settle(100);
    fireEvent.change(box, { target: { value: ' run ' } });
    await settle(219);
    expect(pages()).toHaveLength(before);
    await settle(1);
    expect(pages().slice(before)).toEqual([{ sort: 'recentlyAdded', query: 'run', offset: 0 }]);

    fireEvent.change(box, { target: { value: '   ' } });
    await settle(220);
    expect(lastFilter()).toEqual({ sort: 'recentlyAdded', offset: 0 });
  });

  it('shows favourites under their own title and drops the chosen tags with "All"', async () => {
    data.tags = [tag('New'), tag('phrasal'), tag('idiom')];
    uiStore.setState({
      vocabPreset: 'favorites',
      vocabTagIds: ['tag-phrasal', 'tag-sys-new', 'tag-gone'],
    });
    await show();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Favourites');
    expect(lastFilter()).toEqual({
      sort: 'recentlyAdded',
      tagIds: ['tag-phrasal'],
      favoritesOnly: true,
      offset: 0,
    });
    const chips = within(screen.getByRole('group', { name: 'Filter by tag' }));
    expect(chips.queryByRole('button', { name: 'New' })).toBeNull();

    fireEvent.click(screen.getByRole('radio', { name: 'All' }));
    await settle();
    expect(uiStore.getState()).toMatchObject({ vocabPreset: 'all', vocabTagIds: [] });
    expect(lastFilter()).toEqual({ sort: 'recentlyAdded', offset: 0 });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Vocabulary');
  });

  it('offers "Load more" until every match is loaded', async () => {
    data.words = Array.from({ length: 1200 }, (_, i) => word(`w${i}`));
    await show();
    expect(screen.getByText('1,200 saved')).toBeTruthy();
    for (const offset of [500, 1000]) {
      fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
      await settle();
      expect(lastFilter()).toMatchObject({ offset });
    }
    expect(vocabularyStore.getState().items).toHaveLength(1200);
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });
});

describe('the word grid', () => {
  it('shows the empty state that matches the filters', async () => {
    await show();
    expect(screen.getByText('No saved words')).toBeTruthy();
    uiStore.setState({ vocabPreset: 'learned' });
    await settle();
    expect(screen.getByText('Nothing matches')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    await settle();
    expect(uiStore.getState().vocabPreset).toBe('all');
  });

  it.each([
    ['https://audio.example/run.mp3', true],
    ['http://audio.example/run.mp3', false],
    ['blob:https://x', false],
    [null, false],
  ])('shows a play button for the recording %s: %s', async (audioUrl, shown) => {
    data.words = [word('w1', { word: 'run', audioUrl })];
    await show();
    const card = within(screen.getByRole('listitem', { name: 'run' }));
    expect(card.queryByRole('button', { name: 'Play pronunciation' }) !== null).toBe(shown);
  });

  it('deletes the selection and lowers the count', async () => {
    data.words = ['a', 'b', 'c', 'd'].map((id) => word(id));
    await show();
    for (const id of ['a', 'b', 'c']) {
      fireEvent.click(screen.getByRole('checkbox', { name: `Select “${id}”` }));
    }
    const bar = within(screen.getByRole('toolbar', { name: 'Selected word actions' }));
    expect(bar.getByText('3 selected')).toBeTruthy();
    fireEvent.click(bar.getByRole('button', { name: 'Delete' }));
    serve('vocabulary_delete_many', (args) => {
      const ids = args.ids as string[];
      data.words = data.words.filter((w) => !ids.includes(w.id));
      return ids.length;
    });
    fireEvent.click(
      within(screen.getByRole('dialog', { name: 'Delete 3 words?' })).getByRole('button', {
        name: 'Delete',
      }),
    );
    await settle();
    expect(toastTexts()).toEqual(['3 words deleted']);
    expect(screen.getByText('1 saved')).toBeTruthy();
    expect(screen.queryByRole('toolbar', { name: 'Selected word actions' })).toBeNull();
  });

  it('keeps the selection when the new group was made but the words could not be added', async () => {
    data.words = [word('a'), word('b')];
    data.groups = [group('g1', { name: 'Old' })];
    await show();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select “a”' }));
    fireEvent.click(screen.getByRole('button', { name: 'New group' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Create group and add 1 word' }));
    fireEvent.change(dialog.getByRole('textbox', { name: 'Group name' }), {
      target: { value: 'Verbs' },
    });
    serve('groups_create', () => {
      data.groups = [group('g2', { name: 'Verbs' }), ...data.groups];
      return data.groups[0];
    });
    serve('groups_add_words', () => {
      throw { code: 'DATABASE', message: 'locked', transient: false };
    });
    fireEvent.click(dialog.getByRole('button', { name: 'Add' }));
    await settle();
    expect(vocabularyStore.getState().groups.map((g) => g.name)).toEqual(['Verbs', 'Old']);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('1 selected')).toBeTruthy();
    expect(toastStore.getState().toasts.map((t) => t.tone)).toEqual(['error']);
  });
});

describe('a deck in the word grid', () => {
  it.each([
    [0, 'Review all', 'practice'],
    [3, 'Review due', 'scheduled'],
  ])('with %i due words offers "%s" and starts a %s session', async (dueCount, label, mode) => {
    data.groups = [group('g1', { name: 'Verbs', wordCount: 5, dueCount })];
    uiStore.setState({ vocabSubView: 'decks' });
    await show();
    fireEvent.click(screen.getAllByRole('button', { name: 'View words' })[0]);
    await settle();
    expect(lastFilter()).toMatchObject({ groupId: 'g1' });
    serve('review_session', () => ({
      items: [],
      cards: [],
      scope: { kind: 'group' },
      dueTotal: 0,
    }));
    fireEvent.click(screen.getByRole('button', { name: label }));
    await settle();
    const [session] = backend.calls.filter((c) => c.cmd === 'review_session');
    expect(session.args.options).toMatchObject({ mode, scope: { kind: 'group', groupId: 'g1' } });
    expect(uiStore.getState().view).toBe('review');
  });
});

describe('a review started from a deck', () => {
  it('leaves a learner who went elsewhere before the plan came where they went', async () => {
    data.groups = [group('g1', { name: 'Verbs', wordCount: 5, dueCount: 3 })];
    uiStore.setState({ vocabSubView: 'decks' });
    await show();
    fireEvent.click(screen.getAllByRole('button', { name: 'View words' })[0]);
    await settle();
    let answer: (plan: unknown) => void = () => {};
    serve('review_session', () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Review due' }));
    await settle();
    act(() => uiStore.getState().go('settings'));
    answer({ items: [], cards: [], scope: { kind: 'group' }, dueTotal: 0 });
    await settle();
    expect(uiStore.getState().view).toBe('settings');
  });
});

describe('folders', () => {
  it('returns to the folders when the open folder is deleted', async () => {
    data.folders = [folder('f1', { name: 'Level B2' }), folder('f2')];
    uiStore.setState({ vocabSubView: 'folder', vocabFolderId: 'f1' });
    await show();
    expect(screen.getByRole('heading', { name: 'Level B2' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Folder actions' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete folder' }));
    serve('folders_delete', () => {
      data.folders = data.folders.filter((f) => f.id !== 'f1');
      return null;
    });
    fireEvent.click(
      within(screen.getByRole('dialog', { name: 'Delete “Level B2”?' })).getByRole('button', {
        name: 'Delete',
      }),
    );
    await settle();
    expect(uiStore.getState()).toMatchObject({ vocabSubView: 'folders', vocabFolderId: null });
  });

  it('closes the folder menu on Escape and on a press elsewhere', async () => {
    data.folders = [folder('f1')];
    uiStore.setState({ vocabSubView: 'folders' });
    await show();
    const toggle = screen.getByRole('button', { name: 'Folder actions' });
    fireEvent.click(toggle);
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('creates a set inside a folder that already holds every set', async () => {
    data.folders = [folder('f1', { name: 'B2', groupCount: 1 })];
    data.groups = [group('g1', { folderId: 'f1' })];
    uiStore.setState({ vocabSubView: 'folder', vocabFolderId: 'f1' });
    await show();
    fireEvent.click(screen.getAllByRole('button', { name: 'Add set' })[0]);
    const dialog = within(screen.getByRole('dialog', { name: 'Add a set to “B2”' }));
    expect(dialog.getByText('Every set is already in this folder.')).toBeTruthy();
    fireEvent.change(dialog.getByRole('textbox', { name: 'Group name' }), {
      target: { value: 'Idioms' },
    });
    serve('groups_create', () => group('g2', { name: 'Idioms' }));
    serve('groups_set_folder', (args) => {
      data.groups = [
        group('g2', { name: 'Idioms', folderId: args.folderId as string }),
        ...data.groups,
      ];
      return data.groups[0];
    });
    fireEvent.click(dialog.getByRole('button', { name: 'Create group' }));
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'groups_set_folder').map((c) => c.args)).toEqual([
      { id: 'g2', folderId: 'f1' },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Idioms' })).toBeTruthy();
  });
});

describe('counts of one', () => {
  it.each<[string, Partial<ReturnType<typeof uiStore.getState>>, string, string[]]>([
    ['a deck card', { vocabSubView: 'decks' }, '.deck-card__stats > span:first-child', ['1 word']],
    ['a folder card', { vocabSubView: 'folders' }, '.deck-card__stats > span', ['1 set', '1 word']],
    [
      'an open folder',
      { vocabSubView: 'folder', vocabFolderId: 'f1' },
      '.folder-view__title .screen__sub, .folder-view__meta',
      ['1 set · 1 word', '1 term'],
    ],
  ])('read in the singular on %s', async (_, view, selector, texts) => {
    data.folders = [folder('f1', { groupCount: 1, wordCount: 1 })];
    data.groups = [group('g1', { folderId: 'f1', wordCount: 1 })];
    uiStore.setState(view);
    await show();
    const shown = [...document.querySelectorAll(selector)].map((e) =>
      e.textContent?.replace(/\s+/g, ' ').trim(),
    );
    expect(shown).toEqual(texts);
  });
});

describe('a set created in a folder another tab deleted', () => {
  it('leaves no set behind, so the same name can be tried again', async () => {
    data.folders = [folder('f1', { name: 'Trips' })];
    uiStore.setState({ vocabSubView: 'folder', vocabFolderId: 'f1' });
    await show();
    fireEvent.click(screen.getAllByRole('button', { name: 'Add set' })[0]);
    const dialog = within(screen.getByRole('dialog', { name: 'Add a set to “Trips”' }));
    fireEvent.change(dialog.getByRole('textbox', { name: 'Group name' }), {
      target: { value: 'Airport' },
    });
    serve('groups_create', (args) => {
      if (data.groups.some((g) => g.name === args.name)) {
        throw { code: 'DUPLICATE', message: 'taken', transient: false };
      }
      data.groups = [group('g2', { name: String(args.name) }), ...data.groups];
      return data.groups[0];
    });
    serve('groups_set_folder', () => {
      throw { code: 'NOT_FOUND', message: 'folder not found', transient: false };
    });
    serve('groups_delete', (args) => {
      data.groups = data.groups.filter((g) => g.id !== args.id);
      return null;
    });
    serve('settings_get', () => settingsStore.getState().settings);
    for (let attempt = 0; attempt < 2; attempt++) {
      fireEvent.click(dialog.getByRole('button', { name: 'Create group' }));
      await settle();
    }
    expect(data.groups).toEqual([]);
    expect(vocabularyStore.getState().groups).toEqual([]);
    expect(screen.getByRole('dialog', { name: 'Add a set to “Trips”' })).toBeTruthy();
    expect(new Set(toastTexts())).toEqual(new Set(['That item no longer exists.']));
  });
});

describe('a hurried learner', () => {
  it.each([
    ['deck', 'decks', 'Delete group', 'groups_delete'],
    ['folder', 'folders', 'Delete folder', 'folders_delete'],
  ] as const)('deletes a %s once when Delete is pressed twice', async (_, subView, label, cmd) => {
    data.groups = [group('g1', { name: 'Verbs' })];
    data.folders = [folder('f1', { name: 'Verbs' })];
    uiStore.setState({ vocabSubView: subView });
    await show();
    if (subView === 'folders') {
      fireEvent.click(screen.getByRole('button', { name: 'Folder actions' }));
      fireEvent.click(screen.getByRole('menuitem', { name: label }));
    } else {
      fireEvent.click(screen.getByRole('button', { name: label }));
    }
    let answer: (value: null) => void = () => {};
    serve(cmd, () => new Promise((resolve) => (answer = resolve)));
    const confirm = within(screen.getByRole('dialog', { name: 'Delete “Verbs”?' }));
    fireEvent.click(confirm.getByRole('button', { name: 'Delete' }));
    fireEvent.click(confirm.getByRole('button', { name: 'Delete' }));
    data.groups = [];
    data.folders = [];
    answer(null);
    await settle();
    expect(backend.commands().filter((c) => c === cmd)).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Create group', 'decks', 'Group name', 'groups_create'],
    ['Add word', 'words', 'Word', 'vocabulary_save'],
  ] as const)(
    'keeps "%s" open when the one cancelled before it finishes saving',
    async (title, subView, field, cmd) => {
      uiStore.setState({ vocabSubView: subView });
      await show();
      let answer: (value: unknown) => void = () => {};
      serve(cmd, () => new Promise((resolve) => (answer = resolve)));
      const open = () => {
        fireEvent.click(within(screen.getByRole('banner')).getByRole('button', { name: title }));
        return within(screen.getByRole('dialog', { name: title }));
      };
      const first = open();
      fireEvent.change(first.getByLabelText(field, { exact: true }), {
        target: { value: 'harbour' },
      });
      fireEvent.click(first.getByRole('button', { name: 'Save' }));
      fireEvent.click(first.getByRole('button', { name: 'Cancel' }));
      const second = open();
      fireEvent.change(second.getByLabelText(field, { exact: true }), {
        target: { value: 'lantern' },
      });
      answer(cmd === 'groups_create' ? group('g1', { name: 'harbour' }) : word('w1'));
      await settle();
      const still = within(screen.getByRole('dialog', { name: title }));
      expect(still.getByLabelText<HTMLInputElement>(field, { exact: true }).value).toBe('lantern');
    },
  );

  it.each([
    ['Add', 'groups_add_words', 'words'],
    ['Remove', 'groups_remove_words', 'deck'],
    ['Move', 'groups_move_words', 'deck'],
  ] as const)('sends "%s" for a selection once when pressed twice', async (label, cmd, where) => {
    data.words = [word('a')];
    data.groups = [group('g1', { name: 'Verbs', wordCount: 1 }), group('g2', { name: 'Nouns' })];
    if (where === 'deck') uiStore.setState({ vocabSubView: 'decks' });
    await show();
    if (where === 'deck') {
      fireEvent.click(screen.getAllByRole('button', { name: 'View words' })[0]);
      await settle();
    }
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select “a”' }));
    const bar = within(screen.getByRole('toolbar', { name: 'Selected word actions' }));
    if (where === 'words') {
      fireEvent.change(bar.getByRole('combobox', { name: 'Groups' }), { target: { value: 'g2' } });
    }
    let answer: (value: null) => void = () => {};
    serve(cmd, () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(bar.getByRole('button', { name: label }));
    fireEvent.click(bar.getByRole('button', { name: label }));
    answer(null);
    await settle();
    expect(backend.commands().filter((c) => c === cmd)).toHaveLength(1);
    expect(toastStore.getState().toasts.filter((t) => t.tone === 'error')).toEqual([]);
  });

  it.each([
    ['Review due', 'deck card'],
    ['Review due', 'deck head'],
    ['Review selected', 'selection bar'],
  ] as const)(
    'asks for one review plan when "%s" in the %s is pressed twice',
    async (label, where) => {
      data.words = [word('a')];
      data.groups = [group('g1', { name: 'Verbs', wordCount: 1, dueCount: 1 })];
      uiStore.setState({ vocabSubView: where === 'selection bar' ? 'words' : 'decks' });
      await show();
      if (where === 'deck head') {
        fireEvent.click(screen.getAllByRole('button', { name: 'View words' })[0]);
        await settle();
      }
      if (where === 'selection bar') {
        fireEvent.click(screen.getByRole('checkbox', { name: 'Select “a”' }));
      }
      let answer: (plan: unknown) => void = () => {};
      serve('review_session', () => new Promise((resolve) => (answer = resolve)));
      fireEvent.click(screen.getByRole('button', { name: label }));
      fireEvent.click(screen.getByRole('button', { name: label }));
      answer({ items: [], cards: [], scope: { kind: 'group' }, dueTotal: 0 });
      await settle();
      expect(backend.commands().filter((c) => c === 'review_session')).toHaveLength(1);
      expect(uiStore.getState().view).toBe('review');
    },
  );
});
