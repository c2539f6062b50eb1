import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { setTransport, type EventHandler } from '../shell/bridge';
import { settingsStore } from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { DictionaryPanel } from './DictionaryPanel';
import type { DictionaryEntry, LookupResult } from './dictionaryApi';

const misspelt = new Map<string, string[]>([['recieve', ['receive', 'relieve']]]);
vi.mock('../editor/spellcheck/spellChecker', () => ({
  sharedSpellChecker: () => ({
    ready: async () => true,
    check: async (texts: string[]) =>
      texts.map((text) => (misspelt.has(text) ? [{ from: 0, to: text.length }] : [])),
    suggest: async (word: string) => misspelt.get(word) ?? [],
    ignore: () => {},
  }),
}));

type Handler = (args: Record<string, unknown>) => unknown;

const entry = (word: string, fields: Partial<DictionaryEntry> = {}): DictionaryEntry => ({
  word,
  phonetic: null,
  phonetics: [],
  meanings: [
    {
      partOfSpeech: 'noun',
      definitions: [
        { definition: `meaning of ${word}`, example: null, synonyms: [], antonyms: [] },
      ],
      synonyms: [],
      antonyms: [],
      cefr: null,
      cefrEstimated: false,
      translation: null,
    },
  ],
  uzbekSenses: [],
  verbForms: null,
  baseForm: null,
  sourceUrls: [],
  license: null,
  attribution: null,
  ...fields,
});

const answer = (e: DictionaryEntry, fields: Partial<LookupResult> = {}): LookupResult => ({
  entry: e,
  provider: 'freeDictionary',
  fromCache: false,
  stale: false,
  fetchedAt: 1,
  ...fields,
});

let calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
let listeners = new Map<string, Set<EventHandler>>();

function backend(handlers: Record<string, Handler>) {
  calls = [];
  listeners = new Map();
  const all: Record<string, Handler> = {
    vocabulary_find_by_word: () => null,
    vocabulary_page: () => ({ items: [], total: 0, limit: 500, offset: 0 }),
    review_due_count: () => 0,
    tags_list: () => [],
    groups_list: () => [],
    folders_list: () => [],
    ...handlers,
  };
  setTransport({
    kind: 'browser',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const handler = all[cmd];
      if (!handler) throw { code: 'INTERNAL', message: `no ${cmd}` };
      return handler(args);
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  });
}

const emit = (event: string, payload: unknown) =>
  act(() => listeners.get(event)?.forEach((h) => h(payload)));
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = async () => {
  for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};

beforeEach(() => {
  settingsStore.setState((s) => ({
    settings: { ...s.settings, autoTranslateOnDefine: true, translationTargetLang: 'uz' },
  }));
  toastStore.setState({ toasts: [] });
});
afterEach(cleanup);

describe('DictionaryPanel', () => {
  it('shows the offline answer, then the cached one after the enrichment event', async () => {
    let online = false;
    backend({
      dictionary_lookup: () =>
        online
          ? answer(entry('apple'), { fromCache: true })
          : answer(entry('apple'), { provider: 'offline' }),
      translation_translate: () => ({ translatedText: 'olma', fromCache: false }),
    });
    render(<DictionaryPanel word="apple" context="An apple a day." />);
    await settle();
    expect(screen.getByText('From the offline dictionary — no internet needed')).toBeTruthy();
    online = true;
    await emit('dictionary-enriched', 'pear');
    await settle();
    expect(sent('dictionary_lookup')).toHaveLength(1);
    await emit('dictionary-enriched', 'apple');
    await settle();
    expect(sent('dictionary_lookup')).toHaveLength(2);
    expect(screen.getAllByText('Cached result').length).toBeGreaterThan(0);
    expect(screen.getByText('An apple a day.')).toBeTruthy();
  });

  it('looks a misspelling up as typed, then as the first suggestion, and back', async () => {
    backend({
      dictionary_lookup: (args) => answer(entry(String(args.word))),
      translation_translate: () => ({ translatedText: 'x', fromCache: false }),
    });
    render(<DictionaryPanel word="recieve" context={null} />);
    await settle();
    expect(sent('dictionary_lookup').map((a) => a.word)).toEqual(['recieve', 'receive']);
    expect(screen.getByText('meaning of receive')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'relieve' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Look up original “recieve”' }));
    await settle();
    expect(sent('dictionary_lookup').map((a) => a.word)).toEqual([
      'recieve',
      'receive',
      'relieve',
      'recieve',
    ]);
    expect(screen.getByText('meaning of recieve')).toBeTruthy();
  });

  it('gives an information notice without a retry for no result', async () => {
    backend({
      dictionary_lookup: () => {
        throw { code: 'NO_RESULT', message: 'nothing' };
      },
      translation_translate: () => ({ translatedText: 'x', fromCache: false }),
    });
    render(<DictionaryPanel word="zygote" context={null} />);
    await settle();
    expect(screen.getByText('No definition found for “zygote”.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(sent('dictionary_lookup')).toHaveLength(1);
  });

  it('shows a translation service 404 by its own text, not the empty back-end message', async () => {
    backend({
      dictionary_lookup: () => answer(entry('zygote')),
      translation_translate: () => {
        throw { code: 'NO_RESULT', message: 'No result for ""', transient: false };
      },
    });
    render(<DictionaryPanel word="zygote" context={null} />);
    await settle();
    expect(screen.getByText('No translation came back for that text.')).toBeTruthy();
    expect(screen.queryByText(/No result for/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
  });

  it('translates once on demand when auto-translation is off', async () => {
    settingsStore.setState((s) => ({ settings: { ...s.settings, autoTranslateOnDefine: false } }));
    backend({
      dictionary_lookup: () => answer(entry('zygote')),
      translation_translate: () => ({ translatedText: 'zigota', fromCache: true }),
    });
    render(<DictionaryPanel word="zygote" context={null} />);
    await settle();
    expect(sent('translation_translate')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Translate' }));
    await settle();
    expect(sent('translation_translate')).toEqual([
      { text: 'zygote', targetLang: 'uz', forceRefresh: false },
    ]);
    expect(screen.getByText('zigota')).toBeTruthy();
  });

  it('saves the machine translation over the glosses, then offers the saved word', async () => {
    let saved: Record<string, unknown> | null = null;
    backend({
      dictionary_lookup: () =>
        answer(
          entry('bank', {
            uzbekSenses: [
              {
                partOfSpeech: 'noun',
                translation: 'qirg‘oq',
                cefr: null,
                cefrEstimated: false,
                countable: null,
                examples: [],
              },
            ],
          }),
        ),
      translation_translate: () => ({ translatedText: 'bank (moliya)', fromCache: false }),
      vocabulary_find_by_word: () => (saved ? { id: 'w7', ...saved } : null),
      vocabulary_save: (args) => {
        saved = args.input as Record<string, unknown>;
        return { id: 'w7', ...saved };
      },
    });
    render(<DictionaryPanel word="bank" context="By the bank." />);
    await settle();
    expect(screen.queryByText('Translation')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save to vocabulary' }));
    await settle();
    expect(saved).toMatchObject({
      word: 'bank',
      translation: 'bank (moliya)',
      contextSentence: 'By the bank.',
    });
    expect(toastStore.getState().toasts.map((t) => [t.message, t.detail])).toContainEqual([
      'Saved to vocabulary',
      'bank',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Already in your vocabulary' }));
    expect(uiStore.getState().panel).toEqual({ kind: 'word', id: 'w7' });
  });

  it('does not overwrite a word another tab saved after the panel opened', async () => {
    let otherTab: Record<string, unknown> | null = null;
    backend({
      dictionary_lookup: () => answer(entry('apple')),
      translation_translate: () => ({ translatedText: 'olma', fromCache: false }),
      vocabulary_find_by_word: () => otherTab,
      vocabulary_save: (args) => ({ id: 'w-new', ...(args.input as object) }),
    });
    render(<DictionaryPanel word="apple" context={null} />);
    await settle();
    otherTab = { id: 'w1', word: 'apple', translation: 'mening olmam' };
    fireEvent.click(screen.getByRole('button', { name: 'Save to vocabulary' }));
    await settle();
    expect(sent('vocabulary_save')).toHaveLength(0);
    expect(toastStore.getState().toasts).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Already in your vocabulary' }));
    expect(uiStore.getState().panel).toEqual({ kind: 'word', id: 'w1' });
  });

  it('saves nothing when the check made at save time fails', async () => {
    let failing = false;
    backend({
      dictionary_lookup: () => answer(entry('apple')),
      translation_translate: () => ({ translatedText: 'olma', fromCache: false }),
      vocabulary_find_by_word: () => {
        if (failing) throw { code: 'DATABASE', message: 'database is locked', transient: true };
        return null;
      },
      vocabulary_save: (args) => ({ id: 'w-new', ...(args.input as object) }),
    });
    render(<DictionaryPanel word="apple" context={null} />);
    await settle();
    failing = true;
    fireEvent.click(screen.getByRole('button', { name: 'Save to vocabulary' }));
    await settle();
    expect(sent('vocabulary_save')).toHaveLength(0);
    expect(toastStore.getState().toasts.map((t) => t.tone)).toEqual(['error']);
    expect(screen.getByRole('button', { name: 'Save to vocabulary' })).toBeTruthy();
  });

  // The word was deleted elsewhere after the panel found it saved.
  it.each([
    ['the word is looked up again', () => act(() => uiStore.getState().lookUp('apple'))],
    ['its entry is completed online', () => emit('dictionary-enriched', 'apple')],
  ])('asks again whether the word is saved when %s', async (_, lookAgain) => {
    let stored: Record<string, unknown> | null = { id: 'w1', word: 'apple' };
    backend({
      dictionary_lookup: () => answer(entry('apple')),
      translation_translate: () => ({ translatedText: 'olma', fromCache: false }),
      vocabulary_find_by_word: () => stored,
    });
    render(<DictionaryPanel word="apple" context={null} />);
    await settle();
    expect(screen.getByRole('button', { name: 'Already in your vocabulary' })).toBeTruthy();
    stored = null;
    await lookAgain();
    await settle();
    expect(sent('dictionary_lookup')).toHaveLength(2);
    expect(sent('vocabulary_find_by_word')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Save to vocabulary' })).toBeTruthy();
  });

  it('offers saving again once this tab deletes the saved word, and only that word', async () => {
    let stored: Record<string, unknown> | null = { id: 'w1', word: 'apple' };
    backend({
      dictionary_lookup: () => answer(entry('apple')),
      translation_translate: () => ({ translatedText: 'olma', fromCache: false }),
      vocabulary_find_by_word: () => stored,
      vocabulary_delete: () => null,
    });
    render(<DictionaryPanel word="apple" context={null} />);
    await settle();
    await act(() => vocabularyStore.getState().remove('w2'));
    await settle();
    expect(sent('vocabulary_find_by_word')).toHaveLength(1);
    stored = null;
    await act(() => vocabularyStore.getState().remove('w1'));
    await settle();
    expect(sent('vocabulary_find_by_word')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Save to vocabulary' })).toBeTruthy();
  });
});
