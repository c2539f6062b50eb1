import { beforeEach, describe, expect, it, vi } from 'vitest';
import { registerReviewStore } from './dataStores';
import { initialUiFields, uiStore } from './uiStore';

beforeEach(() => uiStore.setState({ ...initialUiFields, vocabTagIds: [] }));

describe('uiStore', () => {
  it('go closes the panel except for the editor', () => {
    const s = uiStore.getState();
    s.lookUp('cat');
    s.setPalette(true);
    s.go('editor');
    expect(uiStore.getState()).toMatchObject({ view: 'editor', paletteOpen: false });
    expect(uiStore.getState().panel).toEqual({ kind: 'dictionary', word: 'cat', context: null });
    s.go('settings');
    expect(uiStore.getState().panel).toBeNull();
  });

  it('toggleSidebar in focus mode leaves focus mode and shows the sidebar', () => {
    uiStore.setState({ focusMode: true, sidebarCollapsed: true });
    uiStore.getState().toggleSidebar();
    expect(uiStore.getState()).toMatchObject({ focusMode: false, sidebarCollapsed: false });
    uiStore.getState().toggleSidebar();
    expect(uiStore.getState().sidebarCollapsed).toBe(true);
  });

  it('focusWordInNote gives each request a new token', () => {
    const s = uiStore.getState();
    s.focusWordInNote('n1', 'cat');
    const first = uiStore.getState().wordFocus!;
    s.focusWordInNote('n1', 'cat');
    expect(uiStore.getState().wordFocus!.token).toBe(first.token + 1);
  });

  it('setVocabSubView clears the folder except for "folder"', () => {
    uiStore.getState().openFolder('f1');
    expect(uiStore.getState()).toMatchObject({
      view: 'vocabulary',
      vocabSubView: 'folder',
      vocabFolderId: 'f1',
    });
    uiStore.getState().setVocabSubView('folder');
    expect(uiStore.getState().vocabFolderId).toBe('f1');
    uiStore.getState().setVocabSubView('decks');
    expect(uiStore.getState().vocabFolderId).toBeNull();
  });

  it('startReview ends the session first; openReview does not', () => {
    const endReview = vi.fn();
    registerReviewStore({ endReview });
    uiStore.setState({ studySetId: 'g1', panel: { kind: 'noteInfo' } });
    uiStore.getState().openReview();
    expect(endReview).not.toHaveBeenCalled();
    uiStore.getState().startReview();
    expect(endReview).toHaveBeenCalledTimes(1);
    expect(uiStore.getState()).toMatchObject({ view: 'review', studySetId: null, panel: null });
  });
});
