import type { Editor } from '@tiptap/core';
import { Eraser } from 'lucide-react';
import { Button, IconButton } from '../kit';
import { useT } from '../i18n';
import { shortcutLabel } from '../shortcuts';
import { LISTENING_STATUSES, listeningStatus, type ListeningStatusValue } from './listeningStatus';
import { useEditorSnapshot } from './useEditorSnapshot';

function readStatus(editor: Editor): { status: ListeningStatusValue | null; empty: boolean } {
  return {
    status: editor.isActive('listeningStatus')
      ? listeningStatus(editor.getAttributes('listeningStatus').status)
      : null,
    empty: editor.state.selection.empty,
  };
}

/** Marks how sure the learner is of each heard word (listening notes only). */
export function ListeningBar({ editor }: { editor: Editor }) {
  const t = useT();
  const { status, empty } = useEditorSnapshot(editor, readStatus);
  const hint = (s: ListeningStatusValue) =>
    s === 'unsure'
      ? `${t('listen.hint.unsure')}  \u00b7  ${shortcutLabel('markUnsure')}`
      : t(`listen.hint.${s}`);

  return (
    <div className="listenbar" role="toolbar" aria-label={t('listen.bar')}>
      <span className="listenbar__label">{t('listen.markWord')}</span>
      {LISTENING_STATUSES.map((s) => (
        <Button
          key={s}
          size="sm"
          variant="ghost"
          className="listenbar__status"
          data-listening={s}
          title={hint(s)}
          aria-pressed={status === s}
          disabled={empty && status !== s}
          onClick={() => editor.chain().focus().toggleListeningStatus(s).run()}
        >
          {t(`listen.${s}`)}
        </Button>
      ))}
      <span className="listenbar__spacer" />
      <IconButton
        size="sm"
        label={t('listen.clear')}
        icon={<Eraser size={15} />}
        disabled={status === null}
        onClick={() => editor.chain().focus().unsetListeningStatus().run()}
      />
    </div>
  );
}
