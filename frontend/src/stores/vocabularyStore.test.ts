import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { plan } from '../test/reviewFixture';
import { folder, group, tag, word } from '../test/vocabularyFixture';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { defaultSettings, resetSettingsStoreForTests } from './settingsStore';
import { toastStore } from './toastStore';
import {
  onWordChange,
  toggledTagNames,
  vocabularyStore,
  type ReviewPlan,
  type WordChange,
} from './vocabularyStore';

const words = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => word(`w${from + i}`));
const page = (items: VocabularyItem[], total: number) => () => ({
  items,
  total,
  limit: 500,
  offset: 0,
});
const failure = (code = 'DATABASE') => {
  throw { code, message: 'disk full', transient: false };
};
const store = () => vocabularyStore.getState();
const toasts = () => toastStore.getState().toasts;
const argsOf = (backend: ReturnType<typeof fakeBackend>, cmd: string) =>
  backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

let backend: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  store().reset();
  toastStore.getState().clear();
  backend = fakeBackend();
  // The count that follows every page load is not what these tests are about.
  backend.answer('review_due_count', ...Array.from({ length: 20 }, () => () => 0));
});
afterEach(() => {
  store().reset();
  setTransport(null);
});

describe('paging', () => {
  it('loads pages after the first until it holds every match, and then stops asking', async () => {
    backend.answer(
      'vocabulary_page',
      page(words(0, 500), 1200),
      page(words(500, 500), 1200),
      page(words(1000, 200), 1200),
    );
    await store().setFilter({ sort: 'alphabetical' });
    await store().loadMore();
    expect(store().items).toHaveLength(1000);
    await store().loadMore();
    await store().loadMore();

    expect(argsOf(backend, 'vocabulary_page').map((a) => a.filter)).toEqual([
      { sort: 'alphabetical', offset: 0 },
      { sort: 'alphabetical', offset: 500 },
      { sort: 'alphabetical', offset: 1000 },
    ]);
    expect(
      store()
        .items.map((w) => w.id)
        .slice(998, 1002),
    ).toEqual(['w998', 'w999', 'w1000', 'w1001']);
    expect(store()).toMatchObject({ total: 1200, loading: false });
  });

  it('does not start a second page while one is being fetched', async () => {
    backend.answer('vocabulary_page', page(words(0, 500), 1200));
    await store().setFilter({ sort: 'recentlyAdded' });
    const slow = deferred<unknown>();
    backend.answer('vocabulary_page', () => slow.promise);
    const first = store().loadMore();
    await store().loadMore();
    slow.resolve(page(words(500, 500), 1200)());
    await first;
    expect(argsOf(backend, 'vocabulary_page')).toHaveLength(2);
    expect(store().items).toHaveLength(1000);
  });

  it('keeps the loaded words when a page fails and says so', async () => {
    backend.answer('vocabulary_page', page(words(0, 500), 1200), () => failure());
    await store().setFilter({ sort: 'recentlyAdded' });
    await store().loadMore();
    expect(store()).toMatchObject({ total: 1200, loading: false });
    expect(store().items).toHaveLength(500);
    expect(toasts().map((t) => t.tone)).toEqual(['error']);
  });
});

describe('filter changes', () => {
  it('replaces the whole filter and starts again at the first page', async () => {
    backend.answer('vocabulary_page', page(words(0, 3), 3), page([word('x')], 1));
    await store().setFilter({ sort: 'alphabetical', status: 'learning', offset: 40 });
    await store().setFilter({ query: 'run' });
    expect(argsOf(backend, 'vocabulary_page').map((a) => a.filter)).toEqual([
      { sort: 'alphabetical', status: 'learning', offset: 0 },
      // Without a sort none is sent: the back end's own order applies.
      { query: 'run', offset: 0 },
    ]);
    expect(store()).toMatchObject({ total: 1, items: [{ id: 'x' }] });
  });

  it('never lets the answer for an older filter overwrite a newer one', async () => {
    const older = deferred<unknown>();
    backend.answer('vocabulary_page', () => older.promise, page([word('newer')], 1));
    const first = store().setFilter({ query: 'ol' });
    await store().setFilter({ query: 'old' });
    expect(store()).toMatchObject({ loading: false, items: [{ id: 'newer' }] });
    older.resolve(page([word('older')], 7)());
    await first;
    expect(store()).toMatchObject({ loading: false, total: 1, items: [{ id: 'newer' }] });
  });

  it('stays loading until the newest request is answered', async () => {
    const newer = deferred<unknown>();
    backend.answer('vocabulary_page', page([word('older')], 1), () => newer.promise);
    const first = store().setFilter({ query: 'a' });
    const second = store().setFilter({ query: 'ab' });
    await first;
    expect(store()).toMatchObject({ loading: true, items: [] });
    newer.resolve(page([word('newer')], 1)());
    await second;
    expect(store()).toMatchObject({ loading: false, items: [{ id: 'newer' }] });
  });

  it('drops a next page that was asked for under the previous filter', async () => {
    backend.answer('vocabulary_page', page(words(0, 500), 900));
    await store().setFilter({ sort: 'recentlyAdded' });
    const more = deferred<unknown>();
    backend.answer('vocabulary_page', () => more.promise, page([word('fresh')], 1));
    const loading = store().loadMore();
    store().setFilter({ query: 'fresh' });
    await vi.waitFor(() =>
      expect(store().items).toEqual([expect.objectContaining({ id: 'fresh' })]),
    );
    more.resolve(page(words(500, 400), 900)());
    await loading;
    expect(store()).toMatchObject({ total: 1, items: [{ id: 'fresh' }] });
  });

  it('keeps the list and shows the failure when the first page fails', async () => {
    backend.answer('vocabulary_page', page([word('a')], 1), () => failure());
    await store().setFilter({ sort: 'recentlyAdded' });
    await store().setFilter({ status: 'learned' });
    expect(store()).toMatchObject({ loading: false, total: 1, items: [{ id: 'a' }] });
    expect(toasts()).toHaveLength(1);
  });
});

describe('toggleTag', () => {
  it.each([
    [
      'takes a tag off and keeps the status tag',
      ['New', 'Important', 'phrasal'],
      'Important',
      ['New', 'phrasal'],
    ],
    ['adds a tag after the others', ['New'], 'Important', ['New', 'Important']],
    ['matches names in any letter case', ['Important', 'phrasal'], 'important', ['phrasal']],
    ['removes every copy of the name', ['idiom', 'IDIOM', 'x'], 'Idiom', ['x']],
    [
      'keeps a status tag even when asked to take it off',
      ['Learned', 'x'],
      'learned',
      ['Learned', 'x'],
    ],
  ])('%s', (_, names, toggled, sent) => {
    expect(toggledTagNames(names, toggled)).toEqual(sent);
  });

  it('sends the new list for a word of the list and puts the answer in its place', async () => {
    vocabularyStore.setState({
      items: [word('a'), word('b', { tags: [tag('New'), tag('phrasal')] }), word('c')],
    });
    const changed = word('b', { tags: [tag('New'), tag('phrasal'), tag('Important')] });
    backend.answer('vocabulary_get', () => word('b', { tags: [tag('New'), tag('phrasal')] }));
    backend.answer('vocabulary_update', () => changed);
    backend.answer('tags_list', () => []);
    expect(await store().toggleTag('b', 'Important')).toEqual(changed);
    expect(argsOf(backend, 'vocabulary_update')).toEqual([
      { id: 'b', patch: { tags: ['New', 'phrasal', 'Important'] } },
    ]);
    expect(store().items.map((w) => [w.id, w.tags.length])).toEqual([
      ['a', 0],
      ['b', 3],
      ['c', 0],
    ]);
  });

  it('fetches a word that is not in the list and puts it first', async () => {
    vocabularyStore.setState({ items: [word('a')] });
    backend.answer('vocabulary_get', () => word('z', { tags: [tag('Important')] }));
    backend.answer('vocabulary_update', () => word('z'));
    backend.answer('tags_list', () => []);
    await store().toggleTag('z', 'Important');
    expect(argsOf(backend, 'vocabulary_update')).toEqual([{ id: 'z', patch: { tags: [] } }]);
    expect(store().items.map((w) => w.id)).toEqual(['z', 'a']);
  });

  it('answers null without a toast when the word cannot be fetched', async () => {
    backend.answer('vocabulary_get', () => failure('NOT_FOUND'));
    expect(await store().toggleTag('gone', 'Important')).toBeNull();
    expect(backend.commands()).toEqual(['vocabulary_get']);
    expect(toasts()).toEqual([]);
  });

  // This tab's copy is older than the stored word: another tab changed its tags since.
  it.each([
    ['adds the star to the tags stored since', [], ['travel'], ['travel', 'Important']],
    [
      'takes the star off the tags stored since',
      ['Important'],
      ['Important', 'travel'],
      ['travel'],
    ],
    [
      'leaves the star on when another tab starred the word too',
      [],
      ['travel', 'important'],
      ['travel', 'important'],
    ],
  ])('%s', async (_, shown, stored, sent) => {
    vocabularyStore.setState({ items: [word('a', { tags: shown.map((name) => tag(name)) })] });
    backend.answer('vocabulary_get', () => word('a', { tags: stored.map((name) => tag(name)) }));
    const answer = word('a', { tags: sent.map((name) => tag(name)) });
    backend.answer('vocabulary_update', () => answer);
    backend.answer('tags_list', () => []);
    expect(await store().toggleTag('a', 'Important')).toEqual(answer);
    expect(argsOf(backend, 'vocabulary_update')).toEqual([{ id: 'a', patch: { tags: sent } }]);
    expect(store().items).toEqual([answer]);
  });

  // The second press comes before the first has written: it reads the word only once the first
  // has, and a second press of the same tag asks for the opposite of the first.
  it.each([
    ['the same tag twice ends where it began', 'Important', [['New']]],
    ['another tag keeps the first one', 'idiom', [['New', 'Important', 'idiom']]],
  ])('pressing %s', async (_, second, later) => {
    let stored = word('a', { tags: [tag('New')] });
    const read = () => stored;
    const write = (args: Record<string, unknown>) => {
      const { tags } = args.patch as { tags: string[] };
      stored = word('a', { tags: tags.map((name) => tag(name)) });
      return stored;
    };
    const gate = deferred<void>();
    backend.answer('vocabulary_get', read, read);
    backend.answer('vocabulary_update', (args) => gate.promise.then(() => write(args)), write);
    const none = () => [];
    backend.answer('tags_list', none, none);
    vocabularyStore.setState({ items: [stored] });
    const presses = [store().toggleTag('a', 'Important'), store().toggleTag('a', second)];
    await vi.waitFor(() => expect(backend.commands()).toContain('vocabulary_update'));
    expect(backend.commands()).toEqual(['vocabulary_get', 'vocabulary_update']);
    gate.resolve();
    await Promise.all(presses);
    expect(
      argsOf(backend, 'vocabulary_update').map((a) => (a.patch as { tags: string[] }).tags),
    ).toEqual([['New', 'Important'], ...later]);
    expect(store().items).toEqual([stored]);
  });

  it('shows the failure and changes nothing when a listed word cannot be read', async () => {
    vocabularyStore.setState({ items: [word('a')] });
    backend.answer('vocabulary_get', () => failure());
    expect(await store().toggleTag('a', 'Important')).toBeNull();
    expect(backend.commands()).toEqual(['vocabulary_get']);
    expect(store().items).toEqual([word('a')]);
    expect(toasts()).toHaveLength(1);
  });
});

describe('removing words', () => {
  it('makes no call for an empty selection', async () => {
    expect(await store().removeMany([])).toBe(0);
    expect(backend.commands()).toEqual([]);
  });

  it('sends each id once, drops the deleted words and lowers the total', async () => {
    vocabularyStore.setState({ items: [word('a'), word('b'), word('c')], total: 10 });
    backend.answer('vocabulary_delete_many', () => 2);
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    expect(await store().removeMany(['a', 'c', 'a'])).toBe(2);
    expect(argsOf(backend, 'vocabulary_delete_many')).toEqual([{ ids: ['a', 'c'] }]);
    expect(store()).toMatchObject({ total: 8, items: [{ id: 'b' }] });
    expect(backend.commands()).toEqual(
      expect.arrayContaining(['tags_list', 'groups_list', 'folders_list', 'review_due_count']),
    );
  });

  it.each([
    ['deletes nothing', () => 0],
    ['fails', () => failure()],
  ])('leaves the list as it was when the back end %s', async (_, answer) => {
    vocabularyStore.setState({ items: [word('a'), word('b')], total: 2 });
    backend.answer('vocabulary_delete_many', answer);
    expect(await store().removeMany(['a'])).toBe(0);
    expect(store()).toMatchObject({ total: 2, items: [{ id: 'a' }, { id: 'b' }] });
    expect(backend.commands()).toEqual(['vocabulary_delete_many']);
  });

  it('lowers the total by every listed word it drops, some deleted in another tab already', async () => {
    vocabularyStore.setState({ items: [word('a'), word('b'), word('c')], total: 3 });
    backend.answer('vocabulary_delete_many', () => 2);
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    expect(await store().removeMany(['a', 'b', 'c'])).toBe(2);
    expect(store()).toMatchObject({ total: 0, items: [] });
  });

  it('drops deleted words from an open review session', async () => {
    const session: ReviewPlan = {
      ...plan(['a', 'b', 'a'], { scope: { kind: 'selected', wordIds: ['a', 'b'] } }),
      items: [word('a'), word('b')],
    };
    vocabularyStore.setState({ items: [word('a'), word('b')], total: 2, session });
    backend.answer('vocabulary_delete_many', () => 1);
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    await store().removeMany(['a']);
    expect(store().session?.items.map((w) => w.id)).toEqual(['b']);
    expect(store().session?.cards.map((c) => c.item.id)).toEqual(['b']);
  });

  it('lowers the study-ready count at once, never below zero', async () => {
    vocabularyStore.setState({ items: [word('a'), word('b')], reviewCount: 1 });
    const reloads = deferred<unknown>();
    backend.answer(
      'vocabulary_delete',
      () => null,
      () => null,
    );
    backend.answer(
      'tags_list',
      () => reloads.promise,
      () => reloads.promise,
    );
    backend.answer(
      'groups_list',
      () => reloads.promise,
      () => reloads.promise,
    );
    backend.answer(
      'folders_list',
      () => reloads.promise,
      () => reloads.promise,
    );
    await store().remove('a');
    expect(store()).toMatchObject({ reviewCount: 0, items: [{ id: 'b' }] });
    await store().remove('b');
    expect(store()).toMatchObject({ reviewCount: 0, items: [] });
  });
});

describe('answers asked for before a word changed', () => {
  // The delete of b and the edit of c land while the answer, read before them, is out.
  const changeWhileOut = async () => {
    backend.answer('vocabulary_delete', () => null);
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    backend.answer('vocabulary_update', () => word('c', { translation: 'new' }));
    await store().remove('b');
    await store().update('c', { translation: 'new' });
  };
  const stale = [word('a'), word('b'), word('c', { translation: 'old' })];

  it.each([
    ['the first page', () => store().refresh(), 0],
    ['a next page', () => store().loadMore(), 1],
  ])('%s keeps the delete and the edit', async (_, load, before) => {
    const kept = words(100, before);
    vocabularyStore.setState({ items: kept, total: 10 });
    const answer = deferred<void>();
    backend.answer('vocabulary_page', async () => {
      await answer.promise;
      return { items: stale, total: before + 3, limit: 500, offset: before };
    });
    const loading = load();
    await vi.waitFor(() => expect(backend.commands()).toContain('vocabulary_page'));
    await changeWhileOut();
    answer.resolve();
    await loading;
    // The edit of a word not yet listed puts it first, so a next page may hold it again.
    const ids = store().items.map((w) => w.id);
    expect(ids.filter((id) => id !== 'c')).toEqual([...kept.map((w) => w.id), 'a']);
    expect(ids).toContain('c');
    expect(
      store()
        .items.filter((w) => w.id === 'c')
        .map((w) => w.translation),
    ).not.toContain('old');
    expect(store().total).toBe(before + 2);
  });

  it('a review plan keeps them too', async () => {
    const answer = deferred<void>();
    const stalePlan: ReviewPlan = {
      ...plan(['a', 'b', 'c'], { scope: { kind: 'group', groupId: 'g' } }),
      items: stale,
    };
    stalePlan.cards = stalePlan.cards.map((c, i) => ({ ...c, item: stale[i] }));
    backend.answer('review_session', async () => {
      await answer.promise;
      return stalePlan;
    });
    const starting = store().startReview({ scope: { kind: 'group', groupId: 'g' } });
    await vi.waitFor(() => expect(backend.commands()).toContain('review_session'));
    await changeWhileOut();
    answer.resolve();
    await starting;
    const session = store().session!;
    expect(session.items.map((w) => [w.id, w.translation])).toEqual([
      ['a', word('a').translation],
      ['c', 'new'],
    ]);
    expect(session.cards.map((c) => [c.item.id, c.item.translation])).toEqual([
      ['a', word('a').translation],
      ['c', 'new'],
    ]);
  });
});

describe('changing a word', () => {
  it('replaces the word in an open session, in its list and in every card', async () => {
    const session = plan(['a', 'b'], { scope: { kind: 'group', groupId: 'g' }, dueTotal: 0 });
    vocabularyStore.setState({ items: [word('b')], session });
    backend.answer('vocabulary_update', () => word('a', { translation: 'bir' }));
    await store().update('a', { translation: 'bir' });
    expect(store().items.map((w) => w.id)).toEqual(['a', 'b']);
    expect(store().session?.items[0].translation).toBe('bir');
    expect(store().session?.cards[0]).toMatchObject({
      exercise: { wordId: 'a' },
      item: { translation: 'bir' },
    });
  });

  it('answers null and changes nothing when the update fails', async () => {
    vocabularyStore.setState({ items: [word('a')] });
    backend.answer('vocabulary_update', () => failure('VALIDATION'));
    expect(await store().update('a', { word: '' })).toBeNull();
    expect(store().items).toEqual([word('a')]);
    expect(toasts()).toHaveLength(1);
  });
});

describe('a word, deck or folder deleted in another tab', () => {
  beforeEach(() => {
    vocabularyStore.setState({
      items: [word('a'), word('b')],
      total: 2,
      groups: [group('g1'), group('g2')],
      folders: [folder('f1'), folder('f2')],
      session: plan(['a', 'b'], { scope: { kind: 'group', groupId: 'g' } }),
    });
    // The lists as stored once the other tab's deletes went in.
    backend.answer('groups_list', () => [group('g2')]);
    backend.answer('folders_list', () => [folder('f2')]);
    backend.answer('tags_list', () => []);
    backend.answer('settings_get', () => defaultSettings);
  });
  it.each([
    ['a word', 'vocabulary_delete', () => store().remove('a'), undefined, 'items', 'b'],
    ['a deck', 'groups_delete', () => store().deleteGroup('g1'), true, 'groups', 'g2'],
    ['a folder', 'folders_delete', () => store().deleteFolder('f1'), true, 'folders', 'f2'],
  ] as const)(
    'deleting %s that is gone already takes it as deleted',
    async (_, cmd, act, answer, list, left) => {
      backend.answer('vocabulary_page', page([word('b')], 1));
      backend.answer(cmd, () => failure('NOT_FOUND'));
      expect(await act()).toBe(answer);
      await vi.waitFor(() => expect(store().groupsLoading).toBe(false));
      expect(toasts()).toEqual([]);
      expect(store()[list].map((entry) => entry.id)).toEqual([left]);
    },
  );

  // "No longer exists" from an update may name the word or a deck the word was to join.
  it.each([
    [
      'for the word drops it from the list, the session and every screen',
      { status: 'learned' as const },
      () => failure('NOT_FOUND'),
      ['b'],
      [{ kind: 'removed', ids: new Set(['a']) }],
    ],
    [
      'for a deck it was to join keeps the word and reloads the decks',
      { groupIds: ['g1'] },
      () => word('a'),
      ['a', 'b'],
      [],
    ],
  ])(
    'a change that meets "no longer exists" %s, and says so',
    async (_, patch, stored, left, announced) => {
      backend.answer('vocabulary_page', page([word('a'), word('b')], 2));
      backend.answer('vocabulary_update', () => failure('NOT_FOUND'));
      backend.answer('vocabulary_get', stored);
      const changes: WordChange[] = [];
      const stop = onWordChange((change) => changes.push(change));
      expect(await store().update('a', patch)).toBeNull();
      await vi.waitFor(() => expect(store().groupsLoading).toBe(false));
      stop();
      expect(toasts().map((t) => t.message)).toEqual(['That item no longer exists.']);
      expect(store().items.map((w) => w.id)).toEqual(left);
      expect(store().session?.cards.map((c) => c.item.id)).toEqual(left);
      expect(store().groups.map((g) => g.id)).toEqual(['g2']);
      expect(changes).toEqual(announced);
    },
  );
});

describe('favourites', () => {
  it('ends where it began when the star is pressed twice before the first answer', async () => {
    vocabularyStore.setState({ items: [word('a', { isFavorite: false })] });
    const first = deferred<VocabularyItem>();
    backend.answer(
      'vocabulary_set_favorite',
      () => first.promise,
      (args) => word('a', { isFavorite: args.value as boolean }),
    );
    const presses = [store().toggleFavorite('a'), store().toggleFavorite('a')];
    // The second press waits for the first answer instead of racing it.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(argsOf(backend, 'vocabulary_set_favorite')).toEqual([{ id: 'a', value: true }]);
    first.resolve(word('a', { isFavorite: true }));
    await Promise.all(presses);
    expect(argsOf(backend, 'vocabulary_set_favorite')).toEqual([
      { id: 'a', value: true },
      { id: 'a', value: false },
    ]);
    expect(store().items[0].isFavorite).toBe(false);
    // A press after both answers starts again from what is stored.
    backend.answer('vocabulary_set_favorite', () => word('a', { isFavorite: true }));
    await store().toggleFavorite('a');
    expect(argsOf(backend, 'vocabulary_set_favorite').at(-1)).toEqual({ id: 'a', value: true });
  });
});

describe('groups and review', () => {
  it('shows a failed group creation and keeps the groups as they were', async () => {
    vocabularyStore.setState({ groups: [group('g1')] });
    backend.answer('groups_create', () => failure('CONFLICT'));
    expect(await store().createGroup('Verbs')).toBeNull();
    expect(store().groups).toEqual([group('g1')]);
    expect(toasts()).toHaveLength(1);
    expect(backend.commands()).toEqual(['groups_create']);
  });

  it('answers false when adding words to a group fails, without reloading', async () => {
    backend.answer('groups_add_words', () => failure());
    expect(await store().addToGroup('g1', ['a'])).toBe(false);
    expect(backend.commands()).toEqual(['groups_add_words']);
  });

  it.each([
    ['adding words to', 'groups_add_words', () => store().addToGroup('g1', ['a', 'b'])],
    ['taking words out of', 'groups_remove_words', () => store().removeFromGroup('g1', ['a', 'b'])],
    [
      'moving words between',
      'groups_move_words',
      () => store().moveBetweenGroups('g1', 'g2', ['a', 'b']),
    ],
  ])(
    'reloads words and decks after %s a deck fails over one that no longer exists',
    async (_, cmd, act) => {
      vocabularyStore.setState({
        items: [word('a'), word('b')],
        total: 2,
        groups: [group('g1'), group('g2')],
      });
      backend.answer(cmd, () => failure('NOT_FOUND'));
      backend.answer('groups_list', () => [group('g2')]);
      backend.answer('folders_list', () => []);
      backend.answer('vocabulary_page', page([word('a')], 1));
      expect(await act()).toBe(false);
      expect(toasts().map((t) => t.message)).toEqual(['That item no longer exists.']);
      expect(store()).toMatchObject({ items: [{ id: 'a' }], total: 1, groups: [{ id: 'g2' }] });
    },
  );

  it('reloads the decks when another tab took the name of the new deck', async () => {
    vocabularyStore.setState({ groups: [group('g1')] });
    backend.answer('groups_create', () => failure('DUPLICATE'));
    backend.answer('groups_list', () => [group('g1'), group('g9', { name: 'Verbs' })]);
    backend.answer('folders_list', () => []);
    expect(await store().createGroup('verbs')).toBeNull();
    expect(toasts()).toHaveLength(1);
    expect(store().groups.map((g) => g.name)).toEqual([group('g1').name, 'Verbs']);
  });

  it('asks for a session with the size setting and the start of the day', async () => {
    const allDue = plan([], { dueTotal: 9 });
    backend.answer('review_session', () => allDue);
    expect(
      await store().startReview({ mode: 'practice', scope: { kind: 'group', groupId: 'g' } }),
    ).toEqual(allDue);
    const [{ options }] = argsOf(backend, 'review_session') as [
      { options: Record<string, unknown> },
    ];
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    expect(options).toEqual({
      mode: 'practice',
      scope: { kind: 'group', groupId: 'g' },
      limit: 10,
      dayStart: midnight.getTime(),
    });
    expect(store()).toMatchObject({ session: allDue, sessionIndex: 0, reviewCount: 9 });
  });

  it('keeps the plan of the latest request when an earlier one answers last', async () => {
    const slow = deferred<ReturnType<typeof plan>>();
    const alpha = plan(['a'], { scope: { kind: 'group', groupId: 'alpha' }, dueTotal: 0 });
    const beta = plan(['b'], { scope: { kind: 'group', groupId: 'beta' }, dueTotal: 0 });
    backend.answer(
      'review_session',
      () => slow.promise,
      () => beta,
    );
    const first = store().startReview({ scope: { kind: 'group', groupId: 'alpha' } });
    expect(await store().startReview({ scope: { kind: 'group', groupId: 'beta' } })).toEqual(beta);
    slow.resolve(alpha);
    expect(await first).toBeNull();
    expect(store().session).toEqual(beta);
  });

  it('keeps the failure of a session request and shows it', async () => {
    backend.answer('review_session', () => failure('VALIDATION'));
    expect(
      await store().startReview({ mode: 'practice', scope: { kind: 'selected', wordIds: ['a'] } }),
    ).toBeNull();
    expect(store()).toMatchObject({
      session: null,
      sessionLoading: false,
      sessionError: { code: 'VALIDATION' },
    });
    expect(toasts()).toHaveLength(1);
  });
});
