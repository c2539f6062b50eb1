// The one keyboard layer of the front end: a fixed table of actions, a stack of handler
// registrations (most recent on top) and a dispatcher that runs in the capture phase.

export interface KeyBinding {
  /** Compared with the event's `key`, ignoring letter case. */
  key?: string;
  /** Compared exactly with the event's physical `code`. */
  code?: string;
  /** Satisfied by Ctrl or by Meta (Command). */
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export type ShortcutAction =
  | 'newNote'
  | 'save'
  | 'search'
  | 'palette'
  | 'define'
  | 'saveWord'
  | 'highlight'
  | 'markUnsure'
  | 'focusMode'
  | 'cancel'
  | 'videoToggle'
  | 'videoBack'
  | 'videoForward'
  | 'nextSpelling';

export interface ShortcutDefinition {
  action: ShortcutAction;
  binding: KeyBinding;
  alternates: readonly KeyBinding[];
}

const def = (
  action: ShortcutAction,
  binding: KeyBinding,
  alternates: KeyBinding[] = [],
): ShortcutDefinition => Object.freeze({ action, binding, alternates: Object.freeze(alternates) });

/** The fixed table, in matching order; the learner cannot rebind it. */
export const SHORTCUTS: readonly ShortcutDefinition[] = Object.freeze([
  def('newNote', { key: 'n', ctrl: true }),
  def('save', { key: 's', ctrl: true }),
  def('search', { key: 'f', ctrl: true }),
  def('palette', { key: 'k', ctrl: true }),
  def('define', { key: 'd', ctrl: true }),
  def('saveWord', { key: 'v', ctrl: true, shift: true }),
  def('highlight', { key: 'h', ctrl: true, shift: true }),
  def('markUnsure', { key: 'u', ctrl: true, shift: true }),
  def('focusMode', { key: 'e', ctrl: true, shift: true }),
  def('cancel', { key: 'Escape' }),
  def('videoToggle', { key: 'F1' }),
  def('videoBack', { code: 'Numpad4' }, [{ key: 'ArrowLeft', alt: true }]),
  def('videoForward', { code: 'Numpad6' }, [{ key: 'ArrowRight', alt: true }]),
  def('nextSpelling', { key: 'F7' }),
]);

const ARROWS: Readonly<Record<string, string>> = {
  ArrowLeft: '\u2190',
  ArrowRight: '\u2192',
  ArrowUp: '\u2191',
  ArrowDown: '\u2193',
};

function keyName(name: string): string {
  if (name.startsWith('Numpad')) return `Num ${name.slice('Numpad'.length)}`;
  if (name in ARROWS) return ARROWS[name];
  if (name === ' ') return 'Space';
  if (name.length === 1) return name.toUpperCase();
  return name;
}

export function formatShortcut(binding: KeyBinding): string {
  const parts: string[] = [];
  if (binding.ctrl) parts.push('Ctrl');
  if (binding.alt) parts.push('Alt');
  if (binding.shift) parts.push('Shift');
  parts.push(keyName(binding.code ?? binding.key ?? ''));
  return parts.join('+');
}

function definition(action: ShortcutAction): ShortcutDefinition | undefined {
  return SHORTCUTS.find((d) => d.action === action);
}

export function shortcutLabel(action: ShortcutAction): string {
  const found = definition(action);
  return found ? formatShortcut(found.binding) : '';
}

/** The label of the first alternate binding only, as a list (empty when there is none). */
export function alternateLabels(action: ShortcutAction): string[] {
  const first = definition(action)?.alternates[0];
  return first ? [formatShortcut(first)] : [];
}

export type KeyState = Pick<
  KeyboardEvent,
  'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'
>;

export function bindingMatches(binding: KeyBinding, event: KeyState): boolean {
  const keyHit =
    binding.code !== undefined
      ? binding.code === event.code
      : binding.key !== undefined &&
        typeof event.key === 'string' &&
        binding.key.toLowerCase() === event.key.toLowerCase();
  return (
    keyHit &&
    Boolean(binding.ctrl) === (event.ctrlKey || event.metaKey) &&
    Boolean(binding.shift) === event.shiftKey &&
    Boolean(binding.alt) === event.altKey
  );
}

/** The action a key press stands for, or null when it is none of the table's. */
export function matchAction(event: KeyState): ShortcutAction | null {
  for (const d of SHORTCUTS) {
    if (bindingMatches(d.binding, event) || d.alternates.some((b) => bindingMatches(b, event))) {
      return d.action;
    }
  }
  return null;
}

/** A handler returns false to pass the key on; anything else consumes it. */
export type ShortcutHandler = () => unknown;
export type ShortcutHandlers = Partial<Record<ShortcutAction, ShortcutHandler>>;

export interface ShortcutRegistration {
  handlers: ShortcutHandlers;
  enabled: boolean;
}

const stack: ShortcutRegistration[] = [];

/** Puts a registration on top of the stack; the returned function removes it wherever it is. */
export function pushShortcuts(registration: ShortcutRegistration): () => void {
  stack.push(registration);
  return () => {
    const index = stack.indexOf(registration);
    if (index >= 0) stack.splice(index, 1);
  };
}

/** Runs the handlers for a key press; true when one of them consumed it. */
export function dispatchShortcut(event: KeyboardEvent): boolean {
  if (event.isComposing) return false;
  const action = matchAction(event);
  if (action === null) return false;
  for (let i = stack.length - 1; i >= 0; i--) {
    const registration = stack[i];
    if (!registration.enabled) continue;
    const handler = registration.handlers[action];
    if (!handler) continue;
    if (handler() === false) continue;
    event.preventDefault();
    event.stopPropagation();
    return true;
  }
  return false;
}

/** Listens on the window before any element sees the key; returns the remover. */
export function installShortcutDispatcher(): () => void {
  const listener = (event: KeyboardEvent) => {
    dispatchShortcut(event);
  };
  window.addEventListener('keydown', listener, true);
  return () => window.removeEventListener('keydown', listener, true);
}

/** Empties the stack (tests). */
export function resetShortcutsForTests(): void {
  stack.length = 0;
}
