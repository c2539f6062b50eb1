import { Suspense } from 'react';
import { Spinner } from '../kit';
import { uiStore } from '../stores/uiStore';
import { DictionaryPanel, NoteInfoPanel, WordPanel } from './screens';

export function SidePanel() {
  const panel = uiStore((s) => s.panel);
  if (!panel) return null;
  let content;
  if (panel.kind === 'dictionary') {
    content = <DictionaryPanel word={panel.word} context={panel.context} />;
  } else if (panel.kind === 'word') {
    content = <WordPanel key={panel.id} id={panel.id} />;
  } else {
    content = <NoteInfoPanel />;
  }
  return (
    <Suspense
      fallback={
        <div className="app__content-loading" aria-busy="true">
          <Spinner size={24} />
        </div>
      }
    >
      {content}
    </Suspense>
  );
}
