import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FileText, GraduationCap } from 'lucide-react';
import { lookup } from '../i18n';
import { notesStore } from '../stores/notesStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import type { SearchResults } from '../shell/types';
import { buildPaletteGroups, type PaletteContext } from './paletteRows';
import { splitSnippet } from './snippet';

const t = (key: string, ...args: unknown[]) => lookup('en', key, args);

function context(overrides: Partial<PaletteContext> = {}): PaletteContext {
  return { t, locale: 'en', close: vi.fn(), addWord: vi.fn(), ...overrides };
}

const ids = (query: string, results: SearchResults | null = null) =>
  buildPaletteGroups(query, results, context()).flatMap((g) => g.rows.map((r) => r.id));

const results: SearchResults = {
  query: 'ru',
  notes: [
    {
      id: 'n1',
      title: '  ',
      snippet: 'a ‹‹ru››n',
      matchField: 'body',
      isListening: true,
      updatedAt: 1,
    },
    { id: 'n2', title: 'Run', snippet: '', matchField: 'title', isListening: false, updatedAt: 2 },
  ],
  vocabulary: [{ id: 'w1', word: 'run', translation: null, snippet: 'run', matchField: 'word' }],
  tags: [{ id: 't1', name: 'rules', color: null }],
  truncated: true,
};

describe('buildPaletteGroups', () => {
  beforeEach(() => uiStore.setState({ ...initialUiFields, vocabTagIds: [] }));

  it.each([
    [
      '',
      [
        'cmd-new',
        'cmd-new-listening',
        'cmd-dashboard',
        'cmd-vocabulary',
        'cmd-favorites',
        'cmd-review',
        'cmd-focus',
        'cmd-settings',
      ],
    ],
    ['a', ['cmd-lookup', 'cmd-addword', 'cmd-dashboard', 'cmd-vocabulary', 'cmd-favorites']],
    ['  NOTE ', ['cmd-lookup', 'cmd-addword', 'cmd-new', 'cmd-new-listening']],
    ['zzz', ['cmd-lookup', 'cmd-addword']],
    ['two words', []],
    ['focus mode', ['cmd-focus']],
  ])('query %j gives %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('labels the look-up rows with the trimmed word and gives them their key caps', () => {
    const [commands] = buildPaletteGroups(' note ', null, context());
    expect(commands.rows.slice(0, 2).map((r) => [r.label, r.shortcut])).toEqual([
      ['Look up \u201cnote\u201d', 'Ctrl+D'],
      ['Save \u201cnote\u201d to vocabulary', undefined],
    ]);
    expect(commands.rows.find((r) => r.id === 'cmd-new')?.shortcut).toBe('Ctrl+N');
  });

  it('adds the result groups in order after the commands', () => {
    const groups = buildPaletteGroups('ru', results, context());
    expect(groups.map((g) => [g.key, g.title, g.rows.map((r) => r.id)])).toEqual([
      ['commands', 'Commands', ['cmd-lookup', 'cmd-addword']],
      ['notes', 'Notes', ['note-n1', 'note-n2']],
      ['vocabulary', 'Vocabulary', ['word-w1']],
      ['tags', 'Tags', ['tag-t1']],
    ]);
    const [first, second] = groups[1].rows;
    expect([first.label, first.icon]).toEqual(['Untitled note', GraduationCap]);
    expect([second.label, second.icon]).toEqual(['Run', FileText]);
    expect(groups[3].rows[0].detail).toBeUndefined();
  });

  describe('running rows', () => {
    const open = vi.fn(async () => {});
    beforeEach(() => {
      notesStore.setState({ open });
    });

    it('closes first, then acts', () => {
      const ctx = context();
      const rows = buildPaletteGroups('ru', results, ctx).flatMap((g) => g.rows);
      const run = (id: string) => rows.find((r) => r.id === id)!.run();

      run('note-n2');
      expect(open).toHaveBeenCalledWith('n2');
      expect(uiStore.getState().view).toBe('editor');

      run('word-w1');
      expect(uiStore.getState()).toMatchObject({
        view: 'vocabulary',
        vocabPreset: 'all',
        panel: { kind: 'word', id: 'w1' },
      });

      run('tag-t1');
      expect(uiStore.getState().vocabTagIds).toEqual(['t1']);

      run('cmd-lookup');
      expect(uiStore.getState().panel).toEqual({ kind: 'dictionary', word: 'ru', context: null });
      expect(ctx.close).toHaveBeenCalledTimes(4);

      run('cmd-addword');
      expect(ctx.addWord).toHaveBeenCalledWith('ru');
      expect(ctx.close).toHaveBeenCalledTimes(4);
    });
  });
});

describe('splitSnippet', () => {
  it.each([
    ['plain text', [['plain text', false]]],
    [
      'a ‹‹b›› c',
      [
        ['a ', false],
        ['b', true],
        [' c', false],
      ],
    ],
    [
      '‹‹x››‹‹y››',
      [
        ['x', true],
        ['y', true],
      ],
    ],
    [
      'a ‹‹›› b',
      [
        ['a ', false],
        [' b', false],
      ],
    ],
    [
      'a ‹‹b›› c ‹‹d',
      [
        ['a ', false],
        ['b', true],
        [' c d', false],
      ],
    ],
    ['x ››y ‹‹z', [['x y z', false]]],
    [
      '›› a ‹‹b›› c',
      [
        [' a ', false],
        ['b', true],
        [' c', false],
      ],
    ],
  ])('%j', (snippet, parts) => {
    expect(splitSnippet(snippet).map((p) => [p.text, p.marked])).toEqual(parts);
  });
});
