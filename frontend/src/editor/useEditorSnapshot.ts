import { useCallback, useRef, useSyncExternalStore } from 'react';
import type { Editor } from '@tiptap/core';

/**
 * A value computed from the editor, recomputed after every transaction and focus change; the
 * component renders again only when the value's JSON form changes. `compute` should be a
 * stable function.
 */
export function useEditorSnapshot<T>(editor: Editor, compute: (editor: Editor) => T): T {
  const last = useRef<{ key: string; value: T } | null>(null);

  const subscribe = useCallback(
    (notify: () => void) => {
      editor.on('transaction', notify);
      editor.on('focus', notify);
      editor.on('blur', notify);
      return () => {
        editor.off('transaction', notify);
        editor.off('focus', notify);
        editor.off('blur', notify);
      };
    },
    [editor],
  );
  const read = useCallback(() => {
    const value = compute(editor);
    const key = JSON.stringify(value);
    if (last.current && last.current.key === key) return last.current.value;
    last.current = { key, value };
    return value;
  }, [editor, compute]);
  return useSyncExternalStore(subscribe, read, read);
}
