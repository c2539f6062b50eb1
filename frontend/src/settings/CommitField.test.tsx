import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { CommitField, parseAge } from './CommitField';

describe('parseAge', () => {
  it.each([
    ['23', 23],
    [' 23 years', 23],
    ['3', 3],
    ['0', null],
    ['abc', null],
    ['', null],
    ['-5', null],
    ['age 23', null],
  ])('%j -> %j', (text, age) => {
    expect(parseAge(text)).toBe(age);
  });
});

function Harness({
  onCommit,
  initial = '',
}: {
  onCommit: (text: string) => void;
  initial?: string;
}) {
  const [value, setValue] = useState(initial);
  return (
    <CommitField
      aria-label="field"
      value={value}
      onCommit={(text) => {
        onCommit(text);
        setValue(text === 'stored-other' ? 'corrected' : text);
      }}
    />
  );
}

describe('CommitField', () => {
  afterEach(cleanup);
  const field = () => screen.getByLabelText<HTMLInputElement>('field');

  it('commits the trimmed draft on leaving, and nothing when unchanged', () => {
    const onCommit = vi.fn();
    render(<Harness onCommit={onCommit} initial="old" />);
    fireEvent.change(field(), { target: { value: '  books  ' } });
    expect(field().value).toBe('  books  ');
    fireEvent.blur(field());
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('books');
    expect(field().value).toBe('books');

    fireEvent.blur(field());
    fireEvent.change(field(), { target: { value: 'books ' } });
    fireEvent.blur(field());
    expect(onCommit).toHaveBeenCalledOnce();
  });

  it('commits on Enter and then shows the value the store holds', () => {
    const onCommit = vi.fn();
    render(<Harness onCommit={onCommit} />);
    fireEvent.change(field(), { target: { value: 'stored-other' } });
    const enter = fireEvent.keyDown(field(), { key: 'Enter' });
    expect(enter).toBe(false);
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('stored-other');
    expect(field().value).toBe('corrected');
  });

  it('commits an emptied field as the empty text', () => {
    const onCommit = vi.fn();
    render(<Harness onCommit={onCommit} initial="Dovur" />);
    fireEvent.change(field(), { target: { value: '   ' } });
    fireEvent.blur(field());
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('');
  });
});
