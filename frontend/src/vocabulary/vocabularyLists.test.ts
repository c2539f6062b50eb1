import { describe, expect, it } from 'vitest';
import { group, tag, word } from '../test/vocabularyFixture';
import { truncateAtWord } from '../kit';
import {
  chosenTagIds,
  formFromItem,
  listsChanged,
  masteredPercent,
  visibleDecks,
  wordFilter,
  wordPatch,
  type WordFilterInput,
  type WordFormState,
} from './vocabularyLists';

describe('wordFilter', () => {
  const base = {
    sort: 'recentlyAdded' as const,
    search: '',
    tagIds: [],
    scope: 'all' as const,
    preset: 'all',
  };
  it.each([
    ['nothing chosen', {}, { sort: 'recentlyAdded' }],
    ['a padded search', { search: '  run  ' }, { sort: 'recentlyAdded', query: 'run' }],
    ['a search of blanks', { search: '   ' }, { sort: 'recentlyAdded' }],
    ['favourites', { preset: 'favorites' }, { sort: 'recentlyAdded', favoritesOnly: true }],
    ['a status preset', { preset: 'difficult' }, { sort: 'recentlyAdded', status: 'difficult' }],
    ['ungrouped words', { scope: 'ungrouped' }, { sort: 'recentlyAdded', ungroupedOnly: true }],
    ['one deck', { scope: { groupId: 'g1' } }, { sort: 'recentlyAdded', groupId: 'g1' }],
    ['chosen tags', { tagIds: ['t1', 't2'] }, { sort: 'recentlyAdded', tagIds: ['t1', 't2'] }],
  ] as [string, Partial<WordFilterInput>, object][])('%s', (_, input, filter) => {
    expect(wordFilter({ ...base, ...input })).toEqual(filter);
  });
});

describe('chosenTagIds', () => {
  it('drops status tags and tags that no longer exist, and sends none before tags load', () => {
    const tags = [tag('New'), tag('Important'), tag('phrasal')];
    const chosen = ['tag-sys-new', 'tag-gone', 'tag-phrasal', 'tag-sys-important'];
    expect(chosenTagIds(chosen, tags)).toEqual(['tag-phrasal', 'tag-sys-important']);
    expect(chosenTagIds(chosen, [])).toEqual([]);
  });
});

describe('visibleDecks', () => {
  const decks = [
    group('a', { name: 'verbs', wordCount: 12, dueCount: 1 }),
    group('b', { name: 'IELTS Writing', wordCount: 30, dueCount: 0 }),
    group('c', { name: 'Adjectives', wordCount: 12, dueCount: 5 }),
  ];
  const names = (list: ReturnType<typeof visibleDecks>) => list.map((d) => d.name);

  it.each([
    ['recent', ['verbs', 'IELTS Writing', 'Adjectives']],
    ['name', ['Adjectives', 'IELTS Writing', 'verbs']],
    ['words', ['IELTS Writing', 'Adjectives', 'verbs']],
    ['due', ['Adjectives', 'verbs', 'IELTS Writing']],
  ] as const)('orders by %s', (sort, expected) => {
    expect(names(visibleDecks(decks, '', sort))).toEqual(expected);
  });

  it('finds decks by a part of their name in any letter case', () => {
    expect(names(visibleDecks(decks, '  ielts ', 'recent'))).toEqual(['IELTS Writing']);
    expect(visibleDecks(decks, 'nouns', 'recent')).toEqual([]);
  });

  it('does not reorder the store list it was given', () => {
    visibleDecks(decks, '', 'name');
    expect(decks.map((d) => d.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('card figures', () => {
  it.each([
    [4, 10, 40],
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
  ])('%i strong of %i words fill %i per cent', (strong, total, percent) => {
    expect(masteredPercent(strong, total)).toBe(percent);
  });

  it('shortens a long definition at its last blank past 60 per cent', () => {
    const definition = `${'a'.repeat(100)} ${'b'.repeat(99)}`;
    expect(truncateAtWord(definition, 110)).toBe(`${'a'.repeat(100)}\u2026`);
    const early = `${'a'.repeat(50)} ${'b'.repeat(149)}`;
    expect(truncateAtWord(early, 110)).toBe(`${early.slice(0, 110)}\u2026`);
  });
});

describe('wordPatch', () => {
  // The form opened on "harbor" with an example, tags "travel" and "sea" and deck d1.
  const opened = formFromItem(
    word('w1', {
      word: 'harbor',
      translation: 'bandargoh',
      example: 'The harbor was calm.',
      status: 'learning',
      tags: [tag('travel'), tag('sea')],
      groups: [{ id: 'd1', name: 'Harbour deck' }],
    }),
  );
  // Meanwhile another tab renamed "travel" to "trips", added "port", and put the word in d2.
  const stored = {
    tags: [tag('trips'), tag('sea'), tag('port')],
    groups: [
      { id: 'd1', name: 'Harbour deck' },
      { id: 'd2', name: 'Travel deck' },
    ],
  };

  it.each([
    ['nothing', {}, {}],
    ['the word, padded', { word: ' haven ' }, { word: 'haven' }],
    ['a text, padded', { pronunciation: ' /ˈhɑːbə/ ' }, { pronunciation: '/ˈhɑːbə/' }],
    ['an emptied text', { example: '  ' }, { example: '' }],
    ['blanks around an unchanged text', { translation: ' bandargoh ' }, {}],
    ['the status', { status: 'difficult' }, { status: 'difficult' }],
    ['the meanings cleared', { clearSenses: true }, { senses: [] }],
    [
      'a tag added',
      { tags: ['travel', 'sea', 'dock'] },
      { tags: ['trips', 'sea', 'port', 'dock'] },
    ],
    ['a tag removed', { tags: ['travel'] }, { tags: ['trips', 'port'] }],
    ['a tag retyped in another case', { tags: ['Travel', 'sea'] }, {}],
    ['a tag the other tab renamed, removed', { tags: ['sea'] }, { tags: ['trips', 'sea', 'port'] }],
    [
      'a tag the other tab added, added too',
      { tags: ['travel', 'sea', 'Port'] },
      { tags: ['trips', 'sea', 'port'] },
    ],
    ['a deck added', { groupIds: ['d1', 'd3'] }, { groupIds: ['d1', 'd2', 'd3'] }],
    ['a deck removed', { groupIds: [] }, { groupIds: ['d2'] }],
  ] as [string, Partial<WordFormState>, object][])('%s changed', (_, change, patch) => {
    const form = { ...opened, ...change };
    expect(wordPatch(opened, form, stored)).toEqual(patch);
    expect(listsChanged(opened, form)).toBe('tags' in patch || 'groupIds' in patch);
  });

  it('does not make again a tag the other tab deleted while the form was open', () => {
    const gone = { tags: [tag('sea')], groups: [] };
    expect(wordPatch(opened, { ...opened, example: '' }, gone)).toEqual({ example: '' });
    expect(wordPatch(opened, { ...opened, tags: ['sea', 'travel'] }, gone)).toEqual({});
    expect(wordPatch(opened, { ...opened, tags: ['sea', 'dock', 'travel'] }, gone)).toEqual({
      tags: ['sea', 'dock'],
    });
  });
});
