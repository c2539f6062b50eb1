import { useCallback, useState } from 'react';
import { uiStore } from '../stores/uiStore';
import { CommandPalette } from './CommandPalette';
import { usePaletteWordForm } from './wordFormSlot';
import '../vocabulary/paletteWordForm';

/** Draws the palette while it is open, and the new-word dialog that its add-word row asks for. */
export function PaletteHost() {
  const open = uiStore((s) => s.paletteOpen);
  const [query, setQuery] = useState('');
  const [seed, setSeed] = useState<string | null>(null);
  const [wasOpen, setWasOpen] = useState(open);
  const wordForm = usePaletteWordForm();

  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setQuery('');
  }

  const close = useCallback(() => uiStore.getState().setPalette(false), []);
  const addWord = useCallback(
    (word: string) => {
      close();
      setSeed(word);
    },
    [close],
  );

  return (
    <>
      {open && (
        <CommandPalette
          query={query}
          onQueryChange={setQuery}
          onClose={close}
          onAddWord={addWord}
        />
      )}
      {seed !== null && wordForm?.(seed, () => setSeed(null))}
    </>
  );
}
