import { installShortcutDispatcher } from '../shortcuts';
import { authStore, followAccountChanges } from '../stores/authStore';
import { followDayChanges, installSaveOnLeave, notesStore } from '../stores/notesStore';
import { refreshSettingsOnReturn, settingsStore } from '../stores/settingsStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { listenForCloseRequests, removeCloseListener } from './floatingMode';
import { NAVIGATE_VIEW_EVENT, onNavigateView } from './navigateView';

/** Keeps the web view's own context menu to editable fields. */
export function onContextMenu(event: Event): void {
  const target = event.target;
  if (
    target instanceof Element &&
    target.closest('input, textarea, [contenteditable="true"]') !== null
  ) {
    return;
  }
  event.preventDefault();
}

/**
 * The loads of start-up, whatever the sign-in answer: the settings, then the three lists
 * together, then the first note in the background. Every step copes with its own failure.
 */
export async function loadStartupData(): Promise<void> {
  await settingsStore.getState().load();
  await Promise.all([
    notesStore.getState().refresh(),
    vocabularyStore.getState().refresh(),
    vocabularyStore.getState().loadTags(),
  ]);
  const first = notesStore.getState().notes[0];
  if (first) await notesStore.getState().open(first.id);
}

/** Runs the start-up sequence once; returns what undoes it, in the order it must be undone. */
export function startShell(target: Window = window): () => void {
  // The defaults (theme "system") hold until the stored settings arrive.
  const settings = settingsStore.getState();
  settings.applySettingsToDocument(settings.settings);
  const stopFollowing = settingsStore.getState().followSystemColorScheme();
  const removeDispatcher = installShortcutDispatcher();
  const removeSaveOnLeave = installSaveOnLeave(target);
  const stopFollowingDays = followDayChanges();
  const stopRefreshingSettings = refreshSettingsOnReturn(target);
  target.addEventListener(NAVIGATE_VIEW_EVENT, onNavigateView);
  target.addEventListener('contextmenu', onContextMenu);
  listenForCloseRequests();
  void authStore.getState().hydrate();
  const stopFollowingAccount = followAccountChanges();
  void loadStartupData();
  return () => {
    stopFollowing();
    stopFollowingAccount();
    removeDispatcher();
    removeSaveOnLeave();
    stopFollowingDays();
    stopRefreshingSettings();
    target.removeEventListener(NAVIGATE_VIEW_EVENT, onNavigateView);
    target.removeEventListener('contextmenu', onContextMenu);
    void removeCloseListener();
    void notesStore.getState().flush();
  };
}
