import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { toastStore } from '../stores/toastStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { AssessmentDialog } from './AssessmentDialog';
import { SessionHistoryDialog } from './SessionHistoryDialog';
import type {
  SpeakingMessage,
  SpeakingSession,
  SpeakingSessionDetail,
  SpeakingSuggestion,
} from './speakingApi';

type Handler = (args: Record<string, unknown>) => unknown;

function backend(handlers: Record<string, Handler>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const all: Record<string, Handler> = {
    vocabulary_page: () => ({ items: [], total: 0, limit: 500, offset: 0 }),
    review_due_count: () => 0,
    tags_list: () => [],
    groups_list: () => [],
    folders_list: () => [],
    vocabulary_find_by_word: () => null,
    ...handlers,
  };
  setTransport({
    kind: 'desktop',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const handler = all[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen: async () => () => {},
  });
  return {
    called: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const session = (fields: Partial<SpeakingSession> = {}): SpeakingSession => ({
  id: 's1',
  mode: 'free_talk',
  scenarioId: null,
  startedAt: Date.now() - 60_000,
  endedAt: null,
  fluencyScore: null,
  vocabularyScore: null,
  grammarScore: null,
  pronunciationScore: null,
  overallScore: null,
  cefrLevel: null,
  summary: null,
  strengths: null,
  improvements: null,
  title: null,
  ...fields,
});

const message = (
  id: number,
  role: string,
  content: string,
  createdAt: number,
): SpeakingMessage => ({
  id,
  sessionId: 's1',
  role,
  content,
  audioPath: null,
  createdAt,
});

const suggestion = (id: number, word: string, fields: Partial<SpeakingSuggestion> = {}) => ({
  id,
  word,
  reasonUz: `${word} haqida`,
  example: `I use ${word}.`,
  cefr: null,
  added: false,
  ...fields,
});

function detail(fields: Partial<SpeakingSessionDetail> = {}): SpeakingSessionDetail {
  return { ...session(), messages: [], errors: [], suggestions: [], ...fields };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  toastStore.getState().clear();
  vocabularyStore.getState().reset();
});
afterEach(() => {
  cleanup();
});

describe('AssessmentDialog', () => {
  it('shows the level, the figures of the learner turns and a roadmap', () => {
    backend({});
    const t0 = new Date('2025-03-01T10:00:00').getTime();
    const messages = [
      message(1, 'user', 'Um I like like football you know', t0),
      message(2, 'assistant', 'Um, good. Tell me more, like why.', t0 + 5_000),
      message(3, 'user', 'Because it is fun', t0 + 90_000),
    ];
    render(
      <AssessmentDialog
        session={detail({ cefrLevel: 'B1', summary: 'Nice chat.', improvements: '  ' })}
        suggestions={[]}
        messages={messages}
        onClose={() => {}}
      />,
    );
    const dialog = screen.getByRole('dialog', { name: 'Your Speaking Analysis' });
    expect(within(dialog).getByText('Your real level').previousSibling?.textContent).toBe('B1');
    const figures = Object.fromEntries(
      [...dialog.querySelectorAll('.assessment__metrics div')].map((d) => [
        d.querySelector('dt')!.textContent,
        d.querySelector('dd')!.textContent,
      ]),
    );
    expect(figures).toEqual({
      'Words / min': '7',
      'Total words': '11',
      'Filler words': '4',
      'Time spoken': '01:30',
    });
    expect(within(dialog).getByText(/^Fillers used:/).textContent).toBe(
      'Fillers used: like (2), um (1), you know (1)',
    );
    expect(within(dialog).getByText('Your path up')).toBeTruthy();
    expect(within(dialog).queryByText('Areas for Improvement')).toBeNull();
    // Empty strengths and blank improvements read as not assessed.
    expect(within(dialog).getAllByText('Not assessed yet.')).toHaveLength(2);
    expect(within(dialog).queryByRole('button', { name: 'Add all & practise' })).toBeNull();
  });

  it('without a level shows no level block and titles the advice "Areas for Improvement"', () => {
    backend({});
    render(
      <AssessmentDialog
        session={detail({ improvements: 'Use past tense.' })}
        suggestions={[]}
        messages={[]}
        onClose={() => {}}
      />,
    );
    expect(screen.queryByText('Your real level')).toBeNull();
    expect(screen.queryByText('How you spoke')).toBeNull();
    expect(screen.getByText('Areas for Improvement')).toBeTruthy();
  });

  it('saves a suggestion as a learning word, marks it and shows it added', async () => {
    const api = backend({
      vocabulary_save: ({ input }) => ({ id: 'w1', ...(input as object) }),
      speaking_mark_suggestion_added: () => {
        throw { code: 'NOT_FOUND', message: 'gone', transient: false };
      },
    });
    const words = [
      suggestion(7, 'commute', { cefr: 'B1' }),
      suggestion(8, 'errand', { added: true }),
    ];
    render(
      <AssessmentDialog session={detail()} suggestions={words} messages={[]} onClose={() => {}} />,
    );
    const [first, second] = screen.getAllByRole('listitem');
    expect(within(second!).getByRole('button', { name: 'Added' })).toHaveProperty('disabled', true);
    expect(first!.querySelector('.vocab-level-badge')?.textContent).toBe('B1');
    fireEvent.click(within(first!).getByRole('button', { name: 'Add to vocabulary' }));
    await settle();
    await settle();
    expect(api.called('vocabulary_save')).toEqual([
      {
        input: {
          word: 'commute',
          example: 'I use commute.',
          contextSentence: 'I use commute.',
          definition: 'commute haqida',
          status: 'learning',
        },
      },
    ]);
    expect(api.called('speaking_mark_suggestion_added')).toEqual([{ suggestionId: 7 }]);
    // The failed mark is ignored: the word was saved.
    expect(within(first!).getByRole('button', { name: 'Added' })).toHaveProperty('disabled', true);
  });

  it.each([
    ['the store could not save', 'vocabulary_save', 1],
    ['could not be checked against the saved words', 'vocabulary_find_by_word', 0],
  ])('leaves a suggestion that %s unmarked', async (_, failing, saves) => {
    const api = backend({
      vocabulary_save: ({ input }) => ({ id: 'w1', ...(input as object) }),
      [failing]: () => {
        throw { code: 'DATABASE', message: 'disk full', transient: false };
      },
    });
    render(
      <AssessmentDialog
        session={detail()}
        suggestions={[suggestion(7, 'commute')]}
        messages={[]}
        onClose={() => {}}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add to vocabulary' }));
    await settle();
    expect(api.called('vocabulary_save')).toHaveLength(saves);
    expect(api.called('speaking_mark_suggestion_added')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Add to vocabulary' })).toHaveProperty(
      'disabled',
      false,
    );
    expect(toastStore.getState().toasts).toHaveLength(1);
  });

  it.each([
    ['saves every word not yet added, one at a time, then practises', [false, true, false], [7, 9]],
    ['goes straight to practice when all are added', [true, true, true], []],
  ])('"Add all & practise" %s', async (_, addedFlags, saved) => {
    const order: string[] = [];
    const api = backend({
      vocabulary_save: ({ input }) => {
        order.push(`save ${(input as { word: string }).word}`);
        return { id: 'w', word: (input as { word: string }).word };
      },
      speaking_mark_suggestion_added: ({ suggestionId }) => {
        order.push(`mark ${String(suggestionId)}`);
        return null;
      },
    });
    const onPractice = vi.fn(() => order.push('practice'));
    const words = [7, 8, 9].map((id, i) => suggestion(id, `w${id}`, { added: addedFlags[i] }));
    render(
      <AssessmentDialog
        session={detail()}
        suggestions={words}
        messages={[]}
        onClose={() => {}}
        onPractice={onPractice}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add all & practise' }));
    for (let i = 0; i < 8; i++) await settle();
    expect(api.called('speaking_mark_suggestion_added').map((a) => a.suggestionId)).toEqual(saved);
    expect(order.at(-1)).toBe('practice');
    expect(order.filter((o) => o.startsWith('save')).length).toBe(saved.length);
    expect(onPractice).toHaveBeenCalledTimes(1);
  });
  // "errand" was saved (maybe in another tab) with the learner's own meaning and status; saving
  // the suggestion onto it would merge the analysis' reason and example over them.
  it.each([
    [
      'Add to vocabulary',
      () => {
        const [, errand] = screen.getAllByRole('listitem');
        fireEvent.click(within(errand!).getByRole('button', { name: 'Add to vocabulary' }));
      },
      [],
    ],
    [
      'Add all & practise',
      () => fireEvent.click(screen.getByRole('button', { name: 'Add all & practise' })),
      ['commute'],
    ],
  ])('"%s" leaves a word saved already as it is and shows it saved', async (_, press, saved) => {
    const api = backend({
      vocabulary_find_by_word: ({ word }) =>
        word === 'errand' ? { id: 'w9', word: 'errand', status: 'learned' } : null,
      vocabulary_save: ({ input }) => ({ id: 'w1', ...(input as object) }),
      speaking_mark_suggestion_added: () => null,
    });
    const onPractice = vi.fn();
    render(
      <AssessmentDialog
        session={detail()}
        suggestions={[suggestion(7, 'commute'), suggestion(8, 'errand')]}
        messages={[]}
        onClose={() => {}}
        onPractice={onPractice}
      />,
    );
    press();
    for (let i = 0; i < 8; i++) await settle();
    expect(api.called('vocabulary_save').map((a) => (a.input as { word: string }).word)).toEqual(
      saved,
    );
    expect(api.called('speaking_mark_suggestion_added').map((a) => a.suggestionId)).toEqual(
      saved.length ? [7] : [],
    );
    const errand = screen.getAllByRole('listitem')[1]!;
    expect(
      within(errand).getByRole('button', { name: 'Already in your vocabulary' }),
    ).toHaveProperty('disabled', true);
    expect(toastStore.getState().toasts).toEqual([]);
  });
});

describe('SessionHistoryDialog', () => {
  const deleteRow = async (index: number) => {
    fireEvent.click(
      within(screen.getAllByRole('listitem')[index]!).getByRole('button', {
        name: 'Delete session',
      }),
    );
    const confirm = screen.getByRole('dialog', { name: 'Delete this session?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
    await settle();
    await settle();
  };
  const list = () => [
    session({ id: 'a', title: 'Trip talk', mode: 'free_talk' }),
    session({ id: 'b', mode: 'part2', endedAt: 5 }),
    session({ id: 'c', mode: 'shadowing', endedAt: 5, cefrLevel: 'B2' }),
  ];

  it('lists the sessions with their names and badges and opens one', async () => {
    const api = backend({ speaking_list_sessions: () => list() });
    const onSelect = vi.fn();
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={onSelect} />);
    await settle();
    expect(api.called('speaking_list_sessions')).toEqual([{ limit: 20 }]);
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((r) => r.querySelector('.history__name')?.textContent)).toEqual([
      'Trip talk',
      'Part 2',
      'Shadowing & Pronounce',
    ]);
    expect(rows[0]!.querySelector('.history__mode')?.textContent).toBe('free_talk');
    expect(rows.map((r) => r.querySelector('.badge')?.textContent)).toEqual([
      'In progress',
      'Done',
      'B2',
    ]);
    fireEvent.click(within(rows[1]!).getByRole('button', { name: /Part 2/ }));
    expect(onSelect).toHaveBeenCalledWith('b');
  });

  it('shows the empty state when the list cannot be loaded', async () => {
    backend({
      speaking_list_sessions: () => {
        throw { code: 'DATABASE', message: 'locked', transient: false };
      },
    });
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
    await settle();
    expect(screen.getByText('No speaking sessions yet')).toBeTruthy();
  });

  it('renames to blanks as an empty title and shows the mode again after the reload', async () => {
    let sessions = list();
    const api = backend({
      speaking_list_sessions: () => sessions,
      speaking_rename_session: ({ sessionId, title }) => {
        sessions = sessions.map((s) =>
          s.id === sessionId ? { ...s, title: (title as string) || null } : s,
        );
        return null;
      },
    });
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
    await settle();
    fireEvent.click(
      within(screen.getAllByRole('listitem')[0]!).getByRole('button', { name: 'Rename' }),
    );
    const field = screen.getByRole('textbox', { name: 'Session name' }) as HTMLInputElement;
    expect([field.value, field.maxLength, document.activeElement === field]).toEqual([
      'Trip talk',
      80,
      true,
    ]);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    await settle();
    expect(api.called('speaking_rename_session')).toEqual([{ sessionId: 'a', title: '' }]);
    expect(screen.getAllByRole('listitem')[0]!.querySelector('.history__name')?.textContent).toBe(
      'free_talk',
    );
  });

  it('keeps editing after a failed rename, and Escape cancels without closing the dialog', async () => {
    backend({
      speaking_list_sessions: () => list(),
      speaking_rename_session: () => {
        throw { code: 'DATABASE', message: 'locked', transient: false };
      },
    });
    const onClose = vi.fn();
    render(<SessionHistoryDialog open onClose={onClose} onSelectSession={() => {}} />);
    await settle();
    fireEvent.click(
      within(screen.getAllByRole('listitem')[1]!).getByRole('button', { name: 'Rename' }),
    );
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'New' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save name' }));
    await settle();
    expect(toastStore.getState().toasts).toHaveLength(1);
    expect(screen.getByRole('textbox')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['saving with Enter', (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Enter' })],
    [
      'saving with the button',
      () => fireEvent.click(screen.getByRole('button', { name: 'Save name' })),
    ],
    ['Escape', (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Escape' })],
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])("gives the focus back to the row's Rename button after %s", async (_, finish) => {
    backend({ speaking_list_sessions: () => list(), speaking_rename_session: () => null });
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
    await settle();
    const rename = () =>
      within(screen.getAllByRole('listitem')[1]!).getByRole('button', { name: 'Rename' });
    fireEvent.click(rename());
    const field = screen.getByRole('textbox', { name: 'Session name' });
    fireEvent.change(field, { target: { value: 'Evening talk' } });
    finish(field);
    await settle();
    await settle();
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(document.activeElement).toBe(rename());
  });

  it('deletes after confirmation and reloads', async () => {
    let sessions = list();
    const api = backend({
      speaking_list_sessions: () => sessions,
      speaking_delete_session: ({ sessionId }) => {
        sessions = sessions.filter((s) => s.id !== sessionId);
        return null;
      },
    });
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
    await settle();
    await deleteRow(2);
    expect(api.called('speaking_delete_session')).toEqual([{ sessionId: 'c' }]);
    expect(screen.queryByRole('dialog', { name: 'Delete this session?' })).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });

  it.each([
    ['deleted', null, ['c']],
    [
      'already gone',
      { code: 'NOT_FOUND', message: 'That practice session could not be found' },
      ['c'],
    ],
    ['refused', { code: 'DATABASE', message: 'locked', transient: false }, []],
  ])('tells the coach before the delete and once the session is %s', async (_, failure, gone) => {
    const steps: string[] = [];
    backend({
      speaking_list_sessions: () => list(),
      speaking_delete_session: () => {
        steps.push('delete');
        if (failure) throw failure;
        return null;
      },
    });
    render(
      <SessionHistoryDialog
        open
        onClose={() => {}}
        onSelectSession={() => {}}
        onDeleting={async (id) => {
          steps.push(`deleting ${id}`);
        }}
        onDeleted={(id) => steps.push(`deleted ${id}`)}
      />,
    );
    await settle();
    await deleteRow(2);
    expect(steps).toEqual(['deleting c', 'delete', ...gone.map((id) => `deleted ${id}`)]);
  });

  it.each([
    ['the first row', ['a', 'b', 'c'], 'a', null, 'open Part 2'],
    ['a middle row', ['a', 'b', 'c'], 'b', null, 'open Shadowing & Pronounce'],
    ['the last row', ['a', 'b', 'c'], 'c', null, 'open Part 2'],
    ['the only row', ['b'], 'b', null, 'the empty list'],
    [
      'a row whose delete is refused',
      ['a', 'b', 'c'],
      'b',
      { code: 'DATABASE', message: 'locked', transient: false },
      'Delete session of Part 2',
    ],
  ])(
    'after deleting %s the focus goes to a neighbour, not the page',
    async (_, ids, target, failure, expected) => {
      let sessions = list().filter((s) => ids.includes(s.id));
      backend({
        speaking_list_sessions: () => sessions,
        speaking_delete_session: ({ sessionId }) => {
          if (failure) throw failure;
          sessions = sessions.filter((s) => s.id !== sessionId);
          return null;
        },
      });
      render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
      await settle();
      const row = screen.getAllByRole('listitem')[ids.indexOf(target)]!;
      const remove = within(row).getByRole('button', { name: 'Delete session' });
      remove.focus();
      fireEvent.click(remove);
      const confirm = screen.getByRole('dialog', { name: 'Delete this session?' });
      fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
      await settle();
      await settle();
      const active = document.activeElement as HTMLElement;
      const rowName = active.closest('li')?.querySelector('.history__name')?.textContent;
      const described = active.classList.contains('history__open')
        ? `open ${rowName}`
        : active.classList.contains('history__delete')
          ? `Delete session of ${rowName}`
          : active !== document.body && active.textContent?.includes('No speaking sessions yet')
            ? 'the empty list'
            : active.tagName;
      expect(described).toBe(expected);
    },
  );

  it('reloads after a failed delete, so a session deleted in another window leaves the list', async () => {
    let sessions = list();
    backend({
      speaking_list_sessions: () => sessions,
      speaking_delete_session: () => {
        throw { code: 'NOT_FOUND', message: 'That practice session could not be found' };
      },
    });
    render(<SessionHistoryDialog open onClose={() => {}} onSelectSession={() => {}} />);
    await settle();
    sessions = sessions.filter((s) => s.id !== 'c');
    await deleteRow(2);
    expect(toastStore.getState().toasts).toHaveLength(1);
    expect(screen.queryByRole('dialog', { name: 'Delete this session?' })).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });
});
