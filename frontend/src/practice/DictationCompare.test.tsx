import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { DictationCompare } from './DictationCompare';

// Rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

afterEach(cleanup);

function open(noteText: string, initialTranscript = '') {
  const onSave = vi.fn();
  const onClose = vi.fn();
  render(
    <DictationCompare
      noteText={() => noteText}
      initialTranscript={initialTranscript}
      onSave={onSave}
      onClose={onClose}
    />,
  );
  const field = screen.getByLabelText('Original transcript') as HTMLTextAreaElement;
  const compareButton = within(screen.getByRole('dialog')).getAllByRole('button', {
    name: 'Compare transcript',
  })[0];
  const type = (text: string) => fireEvent.change(field, { target: { value: text } });
  return { onSave, onClose, field, compareButton, type };
}

const result = () => document.querySelector('.compare__result') as HTMLElement | null;
const pills = () => [...document.querySelectorAll('.compare__pill')].map((p) => p.textContent);

describe('the comparison dialog', () => {
  it('starts from the saved transcript and cannot compare blanks', () => {
    const { field, compareButton, type } = open('anything', 'Saved words');
    expect(field.value).toBe('Saved words');
    expect(field.maxLength).toBe(20_000);
    expect(field.rows).toBe(7);
    type('  \n\t ');
    expect(compareButton.hasAttribute('disabled')).toBe(true);
  });

  it.each([
    ['The cat sat.', 'the cat sat', '100%', ['✓ 3 Matched']],
    ['a b c', 'a c', '67%', ['✓ 2 Matched', '+ 1 Missing']],
    ['a b', 'a x b', '100%', ['✓ 2 Matched', '- 1 Extra']],
    ['a b', 'a c', '50%', ['✓ 1 Matched', '⇄ 1 Different']],
    ['one two three four', '', '0%', ['✓ 0 Matched', '+ 4 Missing']],
  ])('compares %j with the note %j', (transcript, note, accuracy, expectedPills) => {
    const { type, compareButton, onSave } = open(note);
    type(transcript);
    fireEvent.click(compareButton);
    expect(onSave).toHaveBeenCalledWith(transcript);
    expect(result()!.getAttribute('aria-live')).toBe('polite');
    expect(result()!.querySelector('.compare__accuracy')!.textContent).toBe(accuracy);
    expect(pills()).toEqual(expectedPills);
  });

  it('marks each word: plain, to add, written extra, replaced', () => {
    const { type, compareButton } = open('we went to to the see');
    type('Then we went to the sea');
    fireEvent.click(compareButton);
    const words = document.querySelector('.compare__words')!;
    expect(words.textContent).toBe('Then we went to to the see → sea ');
    expect([...words.querySelectorAll('del')].map((d) => d.textContent)).toEqual(['to', 'see']);
    expect([...words.querySelectorAll('ins')].map((i) => i.textContent)).toEqual(['Then', 'sea']);
    expect(words.querySelector('.diff--missing strong')!.textContent).toBe('Then');
  });

  it('refuses a text past the word limit but keeps the transcript', () => {
    const long = Array.from({ length: 1501 }, (_, i) => `w${i}`).join(' ');
    const { type, compareButton, onSave } = open('short note');
    type(long);
    fireEvent.click(compareButton);
    expect(onSave).toHaveBeenCalledWith(long);
    expect(screen.getByRole('alert').textContent).toBe(
      'Compare a shorter section (up to 1500 words per text).',
    );
    expect(result()).toBeNull();
    type('short');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops the comparison when the transcript changes', () => {
    const { type, compareButton } = open('a b');
    type('a b');
    fireEvent.click(compareButton);
    expect(result()).not.toBeNull();
    type('a b c');
    expect(result()).toBeNull();
  });

  it('saves on "Save and close" only', () => {
    const first = open('note');
    first.type('kept');
    fireEvent.click(screen.getByRole('button', { name: 'Save and close' }));
    expect(first.onSave).toHaveBeenCalledWith('kept');
    expect(first.onClose).toHaveBeenCalled();
    cleanup();

    const second = open('note');
    second.type('dropped');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(second.onClose).toHaveBeenCalled();
    expect(second.onSave).not.toHaveBeenCalled();
  });
});
