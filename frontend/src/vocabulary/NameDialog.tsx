import { useState } from 'react';
import { useT } from '../i18n';
import { Button, Field, Input, Modal } from '../kit';
import type { VocabularyFolder, VocabularyGroup } from './vocabularyApi';

export type NameDialogProps = (
  | { kind: 'group'; group: VocabularyGroup | null }
  | { kind: 'folder'; folder: VocabularyFolder | null }
) & {
  customTitle?: string;
  customHint?: string;
  confirmLabel?: string;
  /** Answers true when the dialog may close. */
  onSave: (name: string) => Promise<boolean>;
  onClose: () => void;
};

/** The one-field dialog that names a new or existing group or folder. */
export function NameDialog(props: NameDialogProps) {
  const t = useT();
  const record = props.kind === 'group' ? props.group : props.folder;
  const [name, setName] = useState(record?.name ?? '');
  const [saving, setSaving] = useState(false);
  const trimmed = name.trim();

  const title =
    props.customTitle ??
    (props.kind === 'group'
      ? t(record ? 'vocab.groups.rename' : 'vocab.groups.create')
      : t(record ? 'vocab.folders.rename' : 'vocab.folders.create'));

  const save = async () => {
    if (!trimmed || saving) return;
    setSaving(true);
    const close = await props.onSave(trimmed).finally(() => setSaving(false));
    if (close) props.onClose();
  };

  return (
    <Modal
      open
      size="sm"
      title={title}
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            disabled={!trimmed}
            loading={saving}
            onClick={() => void save()}
          >
            {props.confirmLabel ?? t('common.save')}
          </Button>
        </>
      }
    >
      {props.customHint && <p className="name-dialog__hint">{props.customHint}</p>}
      <Field label={t(props.kind === 'group' ? 'vocab.groups.name' : 'vocab.folders.name')}>
        {({ id }) => (
          <Input
            id={id}
            autoFocus
            maxLength={60}
            value={name}
            onValueChange={setName}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void save();
              }
            }}
          />
        )}
      </Field>
    </Modal>
  );
}
