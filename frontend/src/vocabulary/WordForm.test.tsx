import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { fakeBackend } from '../test/fakeBackend';
import { group, tag, word } from '../test/vocabularyFixture';
import { toastStore } from '../stores/toastStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import type { VocabularyItem } from './vocabularyApi';
import { WordForm } from './WordForm';

vi.setConfig({ testTimeout: 20_000 });

let backend: ReturnType<typeof fakeBackend>;
let onClose: ReturnType<typeof vi.fn<() => void>>;

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) =>
  fireEvent.change(field(label), { target: { value } });
const saveButton = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
const sent = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function open(item: VocabularyItem | null, seedWord?: string) {
  render(<WordForm item={item} seedWord={seedWord} onClose={onClose} />);
}

/** Answers the reloads that follow a save. */
function answerReloads() {
  backend.answer('vocabulary_page', () => ({ items: [], total: 0, limit: 500, offset: 0 }));
  backend.answer('groups_list', () => []);
  backend.answer('folders_list', () => []);
  backend.answer('tags_list', () => []);
  backend.answer(
    'review_due_count',
    () => 0,
    () => 0,
  );
}

/** Opens the form for a new word whose group list makes a group of `name`; its group picker. */
function openMakingGroup(name: string) {
  open(null, 'run');
  backend.answer('groups_create', () => group('g9', { name }));
  backend.answer('groups_list', () => [group('g9', { name })]);
  backend.answer('folders_list', () => []);
  return within(screen.getByRole('group', { name: 'Groups' }));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vocabularyStore.getState().reset();
  toastStore.getState().clear();
  backend = fakeBackend();
  onClose = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('a new word', () => {
  it('cannot be saved while the word is blank', () => {
    open(null, '   ');
    expect(saveButton().disabled).toBe(true);
    type('Word', 'run');
    expect(saveButton().disabled).toBe(false);
  });

  it('sends trimmed texts, null for blank ones, and closes when saved', async () => {
    open(null, '  run  ');
    type('Translation', '  yugurmoq ');
    type('Definition', '   ');
    backend.answer('vocabulary_find_by_word', () => null);
    backend.answer('vocabulary_save', () => word('w1'));
    answerReloads();
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_save')).toEqual([
      {
        input: {
          word: 'run',
          translation: 'yugurmoq',
          definition: null,
          partOfSpeech: null,
          example: null,
          pronunciation: null,
          contextSentence: null,
          personalNote: null,
          status: 'new',
          tags: [],
          groupIds: [],
          noGroup: false,
        },
      },
    ]);
  });

  it('stays open with the input when the save fails', async () => {
    open(null, 'run');
    backend.answer('vocabulary_find_by_word', () => null);
    backend.answer('vocabulary_save', () => {
      throw { code: 'VALIDATION', message: 'too long', transient: false };
    });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toastStore.getState().toasts).toHaveLength(1));
    expect(onClose).not.toHaveBeenCalled();
    expect(field('Word').value).toBe('run');
    expect(saveButton().disabled).toBe(false);
  });

  it.each([
    [
      'already saved',
      () => word('w7', { word: 'Run', status: 'learned' }),
      { tone: 'info', message: 'Already in your vocabulary', detail: 'Run' },
    ],
    [
      'not checkable',
      () => {
        throw { code: 'DATABASE', message: 'locked', transient: false };
      },
      { tone: 'error' },
    ],
  ])(
    'does not save over a word that is %s, and stays open to change it',
    async (_, found, toast) => {
      open(null, ' run ');
      type('Translation', 'yugurmoq');
      backend.answer('vocabulary_find_by_word', found);
      fireEvent.click(saveButton());
      await waitFor(() => expect(toastStore.getState().toasts).toHaveLength(1));
      expect(toastStore.getState().toasts[0]).toMatchObject(toast);
      expect(sent('vocabulary_find_by_word')).toEqual([{ word: 'run' }]);
      expect(sent('vocabulary_save')).toEqual([]);
      expect(onClose).not.toHaveBeenCalled();
      expect(field('Translation').value).toBe('yugurmoq');
      await waitFor(() => expect(saveButton().disabled).toBe(false));

      type('Word', 'ran');
      backend.answer('vocabulary_find_by_word', () => null);
      backend.answer('vocabulary_save', () => word('w1', { word: 'ran' }));
      answerReloads();
      fireEvent.click(saveButton());
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      expect(sent('vocabulary_save')).toEqual([
        { input: expect.objectContaining({ word: 'ran', translation: 'yugurmoq' }) },
      ]);
    },
  );

  it('is saved without a ticked deck that another tab deleted meanwhile', async () => {
    vocabularyStore.setState({
      groups: [group('g1', { name: 'Sea' }), group('g2', { name: 'Coast' })],
    });
    open(null, 'harbour');
    const decks = within(screen.getByRole('group', { name: 'Groups' }));
    fireEvent.click(decks.getByRole('button', { name: 'Sea' }));
    fireEvent.click(decks.getByRole('button', { name: 'Coast' }));
    backend.answer('vocabulary_find_by_word', () => null);
    backend.answer('groups_list', () => [group('g2', { name: 'Coast' })]);
    backend.answer('vocabulary_save', () => word('w1', { word: 'harbour' }));
    answerReloads();
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_save')).toEqual([
      { input: expect.objectContaining({ word: 'harbour', groupIds: ['g2'], noGroup: false }) },
    ]);
  });

  it('offers the save hint and "No group for this save" only for a new word', () => {
    open(null);
    expect(screen.queryByText('No group for this save')).not.toBeNull();
    cleanup();
    open(word('w1'));
    expect(screen.queryByText('No group for this save')).toBeNull();
    expect(
      screen.queryByText('Choose groups, or suppress the remembered group for this save.'),
    ).toBeNull();
  });
});

describe('a saved word', () => {
  it('clears a field the learner emptied and keeps the others', async () => {
    open(word('w1', { word: 'run', translation: 'yugurmoq', example: 'I run.' }));
    type('Translation', '  ');
    backend.answer('vocabulary_update', () => word('w1'));
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [{ id, patch }] = sent('vocabulary_update') as [
      { id: string; patch: Record<string, unknown> },
    ];
    expect(id).toBe('w1');
    // What the learner left alone is not sent, so another tab's change to it stays.
    expect(patch).toEqual({ translation: '' });
  });

  it('sends no senses at all unless the meanings are cleared', async () => {
    const senses = [
      {
        partOfSpeech: 'verb',
        definition: 'move fast',
        translation: null,
        example: null,
        synonyms: [],
        antonyms: [],
        cefr: null,
      },
    ];
    open(word('w1', { senses }));
    expect(screen.getByText('1 meaning saved from dictionary')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Clear saved meanings and use simple definition'));
    backend.answer('vocabulary_update', () => word('w1'));
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_update')[0].patch).toMatchObject({ senses: [] });
  });

  it('keeps its status tag and learner tags when the tags are not touched', async () => {
    vocabularyStore.setState({
      tags: [tag('New'), tag('Important'), tag('phrasal'), tag('idiom')],
    });
    open(word('w1', { tags: [tag('New'), tag('phrasal')] }));
    const tags = within(screen.getByRole('group', { name: 'Tags' }));
    const pressed = (name: string) =>
      tags.getByRole('button', { name }).getAttribute('aria-pressed');
    expect([pressed('Important'), pressed('phrasal'), pressed('idiom')]).toEqual([
      'false',
      'true',
      'false',
    ]);
    expect(tags.queryByRole('button', { name: 'New' })).toBeNull();
    expect(tags.getByRole('button', { name: 'New — Delete' })).toBeTruthy();

    fireEvent.change(tags.getByRole('textbox', { name: 'New tag' }), {
      target: { value: 'Phrasal' },
    });
    fireEvent.keyDown(tags.getByRole('textbox', { name: 'New tag' }), { key: 'Enter' });
    expect((tags.getByRole('textbox', { name: 'New tag' }) as HTMLInputElement).value).toBe('');

    backend.answer('vocabulary_update', () => word('w1'));
    backend.answer('tags_list', () => []);
    backend.answer('groups_list', () => []);
    backend.answer('folders_list', () => []);
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_update')[0].patch).toEqual({});
    expect(sent('vocabulary_get')).toEqual([]);
  });

  it('makes its tag and deck changes to the word as stored now, not as the form opened it', async () => {
    vocabularyStore.setState({
      tags: [tag('travel'), tag('dock')],
      groups: [group('d1'), group('d2'), group('d3')],
    });
    open(
      word('w1', {
        word: 'harbor',
        tags: [tag('New'), tag('travel')],
        groups: [{ id: 'd1', name: 'd1' }],
      }),
    );
    const tags = within(screen.getByRole('group', { name: 'Tags' }));
    fireEvent.click(tags.getByRole('button', { name: 'dock' }));
    fireEvent.click(
      within(screen.getByRole('group', { name: 'Groups' })).getByRole('button', { name: 'd3' }),
    );
    // Another tab renamed "travel" to "trips", made the word learned and put it in d2.
    backend.answer('vocabulary_get', () =>
      word('w1', {
        word: 'harbor',
        status: 'learned',
        tags: [tag('Learned'), tag('trips')],
        groups: [
          { id: 'd1', name: 'd1' },
          { id: 'd2', name: 'd2' },
        ],
      }),
    );
    backend.answer('groups_list', () => [group('d1'), group('d2'), group('d3')]);
    backend.answer('vocabulary_update', () => word('w1'));
    answerReloads();
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_get')).toEqual([{ id: 'w1' }]);
    expect(sent('vocabulary_update')).toEqual([
      {
        id: 'w1',
        patch: { tags: ['Learned', 'trips', 'dock'], groupIds: ['d1', 'd2', 'd3'] },
      },
    ]);
  });

  it('stays open when the word cannot be read again for a tag change', async () => {
    vocabularyStore.setState({ tags: [tag('dock')] });
    open(word('w1'));
    fireEvent.click(
      within(screen.getByRole('group', { name: 'Tags' })).getByRole('button', { name: 'dock' }),
    );
    backend.answer('vocabulary_get', () => {
      throw { code: 'NOT_FOUND', message: 'That word was not found.', transient: false };
    });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toastStore.getState().toasts).toHaveLength(1));
    expect(sent('vocabulary_update')).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('a saved word given a deck another tab deleted', () => {
  it.each([
    ['drops the deck that is gone', () => [group('g1')], ['g1']],
    [
      'keeps every deck when the deck list cannot be read',
      () => {
        throw { code: 'DATABASE', message: 'locked', transient: false };
      },
      ['g1', 'g2'],
    ],
  ])('%s and saves the edit', async (_, listed, expected) => {
    const decks = [group('g1'), group('g2')];
    vocabularyStore.setState({ groups: decks });
    const stored = word('w1', { word: 'harbour', groups: [{ id: 'g1', name: 'g1' }] });
    open(stored);
    type('Translation', 'port');
    fireEvent.click(
      within(screen.getByRole('group', { name: 'Groups' })).getByRole('button', { name: 'g2' }),
    );
    backend.answer('vocabulary_get', () => stored);
    backend.answer('groups_list', listed, () => [group('g1')]);
    backend.answer('vocabulary_update', () => word('w1'));
    backend.answer('tags_list', () => []);
    backend.answer('folders_list', () => []);
    fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent('vocabulary_update')[0].patch).toEqual({
      translation: 'port',
      groupIds: expected,
    });
  });
});

describe('adding a group from the form', () => {
  it('attaches an existing group typed in another letter case instead of making a second', () => {
    vocabularyStore.setState({ groups: [group('g1', { name: 'IELTS Writing' })] });
    open(null, 'run');
    const groups = within(screen.getByRole('group', { name: 'Groups' }));
    fireEvent.change(groups.getByRole('textbox', { name: 'New group' }), {
      target: { value: ' ielts   writing' },
    });
    fireEvent.keyDown(groups.getByRole('textbox', { name: 'New group' }), { key: 'Enter' });
    expect(groups.getByRole('button', { name: 'IELTS Writing' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      'Added to the existing deck “IELTS Writing”',
    ]);
    expect(backend.commands()).toEqual([]);
  });

  it('creates a new group under the tidied name and chooses it', async () => {
    const groups = openMakingGroup('IELTS writing');
    fireEvent.change(groups.getByRole('textbox', { name: 'New group' }), {
      target: { value: '  IELTS   writing ' },
    });
    fireEvent.click(groups.getByRole('button', { name: 'New group' }));
    await waitFor(() =>
      expect(
        groups.getByRole('button', { name: 'IELTS writing' }).getAttribute('aria-pressed'),
      ).toBe('true'),
    );
    expect(sent('groups_create')).toEqual([{ name: 'IELTS writing' }]);
    expect((groups.getByRole('textbox', { name: 'New group' }) as HTMLInputElement).value).toBe('');
  });

  it('makes a new group once when Enter is pressed twice before it exists', async () => {
    const groups = openMakingGroup('Coast');
    const box = groups.getByRole('textbox', { name: 'New group' });
    fireEvent.change(box, { target: { value: 'Coast' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() =>
      expect(groups.getByRole('button', { name: 'Coast' }).getAttribute('aria-pressed')).toBe(
        'true',
      ),
    );
    expect(sent('groups_create')).toEqual([{ name: 'Coast' }]);
    expect(toastStore.getState().toasts).toEqual([]);
  });
});
