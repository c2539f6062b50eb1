import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  SHORTCUTS,
  alternateLabels,
  dispatchShortcut,
  formatShortcut,
  installShortcutDispatcher,
  matchAction,
  pushShortcuts,
  resetShortcutsForTests,
  shortcutLabel,
  type KeyState,
} from './shortcuts';

function press(key: string, mods: Partial<KeyState> = {}, code = ''): KeyState {
  return { key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

const ctrl = { ctrlKey: true };

describe('matchAction', () => {
  it.each([
    ['Ctrl+S', press('s', ctrl), 'save'],
    ['Meta counts as Ctrl', press('s', { metaKey: true }), 'save'],
    ['Ctrl+Meta+S still one ctrl', press('s', { ctrlKey: true, metaKey: true }), 'save'],
    ['letter case ignored (Caps Lock)', press('K', ctrl), 'palette'],
    ['Ctrl+Shift+V with upper-case key', press('V', { ctrlKey: true, shiftKey: true }), 'saveWord'],
    ['Ctrl+Shift+E', press('E', { ctrlKey: true, shiftKey: true }), 'focusMode'],
    ['Escape', press('Escape'), 'cancel'],
    ['F1', press('F1'), 'videoToggle'],
    ['F7', press('F7'), 'nextSpelling'],
    ['keypad 4 with Num Lock on', press('4', {}, 'Numpad4'), 'videoBack'],
    ['keypad 4 with Num Lock off', press('ArrowLeft', {}, 'Numpad4'), 'videoBack'],
    ['keypad 6', press('6', {}, 'Numpad6'), 'videoForward'],
    ['alternate Alt+Left', press('ArrowLeft', { altKey: true }, 'ArrowLeft'), 'videoBack'],
    ['alternate Alt+Right', press('ArrowRight', { altKey: true }, 'ArrowRight'), 'videoForward'],
  ] as const)('%s', (_name, event, action) => {
    expect(matchAction(event)).toBe(action);
  });

  it.each([
    ['Ctrl+Alt+S (extra Alt)', press('s', { ctrlKey: true, altKey: true })],
    ['Ctrl+Shift+N (extra Shift)', press('N', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+Shift+S', press('S', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+V without Shift', press('v', ctrl)],
    ['plain S', press('s')],
    ['Ctrl+Escape', press('Escape', ctrl)],
    ['keypad 4 with Ctrl', press('4', ctrl, 'Numpad4')],
    ['row digit 4', press('4', {}, 'Digit4')],
    ['Left arrow alone', press('ArrowLeft', {}, 'ArrowLeft')],
    ['Alt+Shift+Left', press('ArrowLeft', { altKey: true, shiftKey: true }, 'ArrowLeft')],
  ])('%s matches nothing', (_name, event) => {
    expect(matchAction(event)).toBeNull();
  });
});

describe('labels', () => {
  it('labels every action of the table', () => {
    expect(
      SHORTCUTS.map((d) => [d.action, shortcutLabel(d.action), alternateLabels(d.action)]),
    ).toEqual([
      ['newNote', 'Ctrl+N', []],
      ['save', 'Ctrl+S', []],
      ['search', 'Ctrl+F', []],
      ['palette', 'Ctrl+K', []],
      ['define', 'Ctrl+D', []],
      ['saveWord', 'Ctrl+Shift+V', []],
      ['highlight', 'Ctrl+Shift+H', []],
      ['markUnsure', 'Ctrl+Shift+U', []],
      ['focusMode', 'Ctrl+Shift+E', []],
      ['cancel', 'Escape', []],
      ['videoToggle', 'F1', []],
      ['videoBack', 'Num 4', ['Alt+\u2190']],
      ['videoForward', 'Num 6', ['Alt+\u2192']],
      ['nextSpelling', 'F7', []],
    ]);
  });

  it.each([
    [{ key: ' ', ctrl: true }, 'Ctrl+Space'],
    [{ key: 'ArrowUp', shift: true, alt: true, ctrl: true }, 'Ctrl+Alt+Shift+\u2191'],
    [{ key: 'ArrowDown' }, '\u2193'],
    [{ code: 'NumpadAdd', key: '+' }, 'Num Add'],
    [{ key: 'PageDown' }, 'PageDown'],
    [{ key: 'ö' }, 'Ö'],
  ])('formatShortcut(%j) is %s', (binding, label) => {
    expect(formatShortcut(binding)).toBe(label);
  });
});

function keydown(key: string, mods: Partial<KeyState> = {}, extra: KeyboardEventInit = {}) {
  return new KeyboardEvent('keydown', {
    key,
    cancelable: true,
    bubbles: true,
    ...mods,
    ...extra,
  });
}

describe('handler stack', () => {
  afterEach(() => resetShortcutsForTests());

  it('runs the newest registration that handles the action and consumes the key', () => {
    const older = vi.fn();
    const newer = vi.fn();
    pushShortcuts({ handlers: { save: older }, enabled: true });
    pushShortcuts({ handlers: { save: newer }, enabled: true });
    pushShortcuts({ handlers: { palette: vi.fn() }, enabled: true });
    const event = keydown('s', ctrl);
    expect(dispatchShortcut(event)).toBe(true);
    expect(newer).toHaveBeenCalledOnce();
    expect(older).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it('passes the key down on false and to the page when nobody consumes it', () => {
    const calls: string[] = [];
    pushShortcuts({ handlers: { markUnsure: () => calls.push('older') }, enabled: true });
    pushShortcuts({
      handlers: {
        markUnsure: () => {
          calls.push('newer');
          return false;
        },
      },
      enabled: true,
    });
    const event = keydown('U', { ctrlKey: true, shiftKey: true });
    expect(dispatchShortcut(event)).toBe(true);
    expect(calls).toEqual(['newer', 'older']);

    resetShortcutsForTests();
    pushShortcuts({ handlers: { markUnsure: () => false }, enabled: true });
    const unhandled = keydown('U', { ctrlKey: true, shiftKey: true });
    expect(dispatchShortcut(unhandled)).toBe(false);
    expect(unhandled.defaultPrevented).toBe(false);
  });

  it('skips disabled registrations and forgets removed ones wherever they sit', () => {
    const first = vi.fn();
    const middle = vi.fn();
    const top = vi.fn();
    pushShortcuts({ handlers: { palette: first }, enabled: true });
    const removeMiddle = pushShortcuts({ handlers: { palette: middle }, enabled: true });
    pushShortcuts({ handlers: { palette: top }, enabled: false });
    removeMiddle();
    dispatchShortcut(keydown('k', ctrl));
    expect(first).toHaveBeenCalledOnce();
    expect(middle).not.toHaveBeenCalled();
    expect(top).not.toHaveBeenCalled();
  });

  it('ignores keys during a text composition', () => {
    const save = vi.fn();
    pushShortcuts({ handlers: { save }, enabled: true });
    const event = keydown('s', ctrl, { isComposing: true });
    expect(dispatchShortcut(event)).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });

  it('acts in the capture phase, before a focused input sees the key', () => {
    const remove = installShortcutDispatcher();
    const save = vi.fn();
    pushShortcuts({ handlers: { save }, enabled: true });
    const input = document.createElement('input');
    document.body.append(input);
    const inputSaw = vi.fn();
    input.addEventListener('keydown', inputSaw);
    input.dispatchEvent(keydown('s', ctrl));
    expect(save).toHaveBeenCalledOnce();
    expect(inputSaw).not.toHaveBeenCalled();

    input.dispatchEvent(keydown('x', ctrl));
    expect(inputSaw).toHaveBeenCalledOnce();

    remove();
    input.dispatchEvent(keydown('s', ctrl));
    expect(save).toHaveBeenCalledOnce();
    input.remove();
  });
});
