import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { fakeBackend } from '../test/fakeBackend';
import { dispatchShortcut, resetShortcutsForTests } from '../shortcuts/shortcuts';
import { CommandPalette } from './CommandPalette';

function Harness({ onClose = () => {} }: { onClose?: () => void }) {
  const [query, setQuery] = useState('');
  return (
    <CommandPalette query={query} onQueryChange={setQuery} onClose={onClose} onAddWord={() => {}} />
  );
}

const input = () => screen.getByRole('combobox');
const activeRow = () => screen.getAllByRole('option').find((o) => o.dataset.active === 'true');
const key = (k: string) => fireEvent.keyDown(input(), { key: k });

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(250);
  });
}

describe('CommandPalette', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    resetShortcutsForTests();
    vi.useRealTimers();
  });

  it('starts on the first row, wraps with the arrows and runs the active row on Enter', () => {
    fakeBackend();
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    expect(input()).toHaveProperty('ownerDocument.activeElement', input());
    const rows = screen.getAllByRole('option');
    expect(rows).toHaveLength(8);
    expect(activeRow()?.id).toBe('cmd-new');
    expect(input().getAttribute('aria-activedescendant')).toBe('cmd-new');

    key('ArrowUp');
    expect(activeRow()?.id).toBe('cmd-settings');
    key('ArrowDown');
    expect(activeRow()?.id).toBe('cmd-new');
    key('ArrowDown');
    expect(activeRow()?.id).toBe('cmd-new-listening');
    expect(
      screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true'),
    ).toHaveLength(1);

    key('Enter');
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('closes on Escape through the shortcut stack', () => {
    fakeBackend();
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    dispatchShortcut(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('searches nothing for one letter and offers the look-up rows', async () => {
    const backend = fakeBackend();
    render(<Harness />);
    await type('a');
    expect(backend.commands()).toEqual([]);
    expect(activeRow()?.id).toBe('cmd-lookup');
    expect(screen.getAllByRole('option').map((o) => o.id)).toContain('cmd-addword');
  });

  it('shows the empty text with the query when two words find nothing', async () => {
    const backend = fakeBackend();
    render(<Harness />);
    await type('  zz qq ');
    expect(backend.calls).toEqual([{ cmd: 'search_global', args: { query: 'zz qq', limit: 6 } }]);
    expect(screen.queryAllByRole('option')).toEqual([]);
    expect(screen.getByText('Nothing found for \u201czz qq\u201d.')).toBeTruthy();
    key('ArrowDown');
    key('Enter');
  });

  it('clamps the active row when the list shrinks', async () => {
    fakeBackend();
    render(<Harness />);
    key('ArrowUp');
    expect(activeRow()?.id).toBe('cmd-settings');
    await type('v');
    expect(activeRow()?.id).toBe('cmd-review');
    // The clamp holds: the list growing again does not bring the old row back.
    await type('');
    expect(activeRow()?.id).not.toBe('cmd-settings');
  });

  it('closes on a press on the backdrop but not on the dialog', () => {
    fakeBackend();
    const onClose = vi.fn();
    const { container } = render(<Harness onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.palette-backdrop')!);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('keeps Tab inside and gives the focus back on closing, unless a row moved it', () => {
    fakeBackend();
    function Page({ open, takeFocus }: { open: boolean; takeFocus: boolean }) {
      return (
        <>
          <button type="button">writing</button>
          {takeFocus && <input aria-label="elsewhere" autoFocus />}
          {open && <Harness />}
        </>
      );
    }
    const before = () => screen.getByRole('button', { name: 'writing' });
    const { rerender } = render(<Page open={false} takeFocus={false} />);
    before().focus();
    rerender(<Page open takeFocus={false} />);
    expect(document.activeElement).toBe(input());
    for (const shift of [false, true]) {
      const tab = fireEvent.keyDown(input(), { key: 'Tab', shiftKey: shift });
      expect(tab).toBe(false);
      expect(document.activeElement).toBe(input());
    }
    rerender(<Page open={false} takeFocus={false} />);
    expect(document.activeElement).toBe(before());

    // A row whose action focused something else keeps that focus.
    rerender(<Page open takeFocus={false} />);
    rerender(<Page open={false} takeFocus />);
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'elsewhere' }));
  });
});
