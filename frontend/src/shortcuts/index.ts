export {
  SHORTCUTS,
  alternateLabels,
  bindingMatches,
  dispatchShortcut,
  formatShortcut,
  installShortcutDispatcher,
  matchAction,
  pushShortcuts,
  shortcutLabel,
  type KeyBinding,
  type ShortcutAction,
  type ShortcutDefinition,
  type ShortcutHandler,
  type ShortcutHandlers,
} from './shortcuts';
export { useShortcuts } from './useShortcuts';
export { startNewNote, useGlobalShortcuts } from './useGlobalShortcuts';
