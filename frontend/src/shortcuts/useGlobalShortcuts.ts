import { notesStore } from '../stores/notesStore';
import { uiStore } from '../stores/uiStore';
import { useShortcuts } from './useShortcuts';

/** Starts a new note and shows the editor (Ctrl+N, the palette, the dashboard). */
export function startNewNote(options: { listening?: boolean } = {}): void {
  void notesStore.getState().create(options);
  uiStore.getState().go('editor');
}

/** The workspace's own shortcuts; the desktop shell calls this once while it is mounted. */
export function useGlobalShortcuts(): void {
  const floating = uiStore((s) => s.floatingMode);
  const openPalette = () => uiStore.getState().setPalette(true);
  useShortcuts(
    {
      palette: openPalette,
      search: openPalette,
      newNote: () => startNewNote(),
      save: () => {
        void notesStore.getState().flush();
      },
      focusMode: () => uiStore.getState().toggleFocusMode(),
    },
    !floating,
  );
}
