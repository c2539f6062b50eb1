import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useState } from 'react';
import { dispatchShortcut, resetShortcutsForTests } from './shortcuts';
import { useShortcuts } from './useShortcuts';

const ctrlK = () => new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });

function Counter({ log, enabled = true }: { log: number[]; enabled?: boolean }) {
  const [count, setCount] = useState(0);
  useShortcuts(
    {
      palette: () => {
        log.push(count);
        setCount(count + 1);
      },
    },
    enabled,
  );
  return <span>{count}</span>;
}

describe('useShortcuts', () => {
  afterEach(() => {
    cleanup();
    resetShortcutsForTests();
  });

  it('registers on mount, sees the latest state and leaves on unmount', () => {
    const log: number[] = [];
    const view = render(<Counter log={log} />);
    act(() => void dispatchShortcut(ctrlK()));
    act(() => void dispatchShortcut(ctrlK()));
    expect(log).toEqual([0, 1]);
    expect(view.container.textContent).toBe('2');

    view.unmount();
    expect(dispatchShortcut(ctrlK())).toBe(false);
  });

  it('follows the enabled flag of the latest render', () => {
    const log: number[] = [];
    const view = render(<Counter log={log} enabled={false} />);
    expect(dispatchShortcut(ctrlK())).toBe(false);
    view.rerender(<Counter log={log} enabled />);
    act(() => void dispatchShortcut(ctrlK()));
    expect(log).toEqual([0]);
  });

  it('stacks components in mounting order', () => {
    const older: number[] = [];
    const newer: number[] = [];
    const view = render(<Counter log={older} />);
    view.rerender(
      <>
        <Counter log={older} />
        <Counter log={newer} />
      </>,
    );
    act(() => void dispatchShortcut(ctrlK()));
    expect(newer).toEqual([0]);
    expect(older).toEqual([]);
  });
});
