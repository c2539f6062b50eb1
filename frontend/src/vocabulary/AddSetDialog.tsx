import { useState } from 'react';
import { useT } from '../i18n';
import { Button, Modal, Select } from '../kit';
import { NameField, useClosingAction } from './NameDialog';
import type { VocabularyFolder, VocabularyGroup } from './vocabularyApi';

export interface AddSetDialogProps {
  folder: VocabularyFolder;
  candidates: VocabularyGroup[];
  /** Each answers true when the dialog may close. */
  onCreate: (name: string) => Promise<boolean>;
  onAttach: (groupId: string) => Promise<boolean>;
  onClose: () => void;
}

/** Creates a new set inside a folder, or files one that is elsewhere. */
export function AddSetDialog({
  folder,
  candidates,
  onCreate,
  onAttach,
  onClose,
}: AddSetDialogProps) {
  const t = useT();
  const [name, setName] = useState('');
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, run] = useClosingAction(onClose);
  const chosen = picked ?? candidates[0]?.id ?? '';

  const create = () => {
    const trimmed = name.trim();
    if (trimmed) void run(() => onCreate(trimmed));
  };

  return (
    <Modal
      open
      title={t('vocab.folders.addSetTitle', folder.name)}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" disabled={!name.trim()} loading={busy} onClick={create}>
            {t('vocab.groups.create')}
          </Button>
        </>
      }
    >
      <p className="name-dialog__hint">{t('vocab.folders.newSetHint')}</p>
      <NameField
        label={t('vocab.groups.name')}
        value={name}
        onValueChange={setName}
        onEnter={create}
      />
      <p className="name-dialog__hint">{t('vocab.folders.attachHint')}</p>
      {candidates.length === 0 ? (
        <p className="field__description">{t('vocab.folders.noCandidates')}</p>
      ) : (
        <div className="add-set__attach">
          <Select
            aria-label={t('vocab.folders.attachHint')}
            value={chosen}
            options={candidates.map((g) => ({ value: g.id, label: g.name }))}
            onValueChange={setPicked}
          />
          <Button loading={busy} onClick={() => void run(() => onAttach(chosen))}>
            {t('vocab.folders.attach')}
          </Button>
        </div>
      )}
    </Modal>
  );
}
