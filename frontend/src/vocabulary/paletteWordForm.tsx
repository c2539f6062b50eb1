import { lazy, Suspense } from 'react';
import { registerPaletteWordForm } from '../palette/wordFormSlot';

const LazyWordForm = lazy(async () => ({ default: (await import('./WordForm')).WordForm }));

// The palette's add-word row opens the form before the vocabulary screen was ever shown, so the
// slot is filled as soon as the palette loads; the form itself is fetched on first use.
registerPaletteWordForm((seed, onClose) => (
  <Suspense fallback={null}>
    <LazyWordForm item={null} seedWord={seed} onClose={onClose} />
  </Suspense>
));
