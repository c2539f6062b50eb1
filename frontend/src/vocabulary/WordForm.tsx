import { useId, useState, type ReactNode } from 'react';
import { Plus } from 'lucide-react';
import { useT } from '../i18n';
import { Button, Field, IconButton, Input, Modal, Select, Textarea, ToggleChip } from '../kit';
import { toastError, toastInfo, toastSuccess } from '../stores/toastStore';
import { toAppError } from '../shell/appError';
import { vocabularyStore } from '../stores/vocabularyStore';
import { useClosingAction } from './NameDialog';
import { TagEditor } from './TagEditor';
import {
  groupsList,
  vocabularyFindByWord,
  vocabularyGet,
  type VocabularyInput,
  type VocabularyItem,
  type VocabularyStatus,
} from './vocabularyApi';
import {
  collapseName,
  formFromItem,
  listsChanged,
  statusLabelKey,
  STATUSES,
  wordPatch,
  wordPayload,
  type TextField,
  type WordFormState,
} from './vocabularyLists';
import './vocabulary.css';

export interface WordFormProps {
  item: VocabularyItem | null;
  seedWord?: string;
  onClose: () => void;
}

const TRANSLATION_PLACEHOLDER = '1. bajarish, yaratish\n2. sifat...';

/**
 * The ids that still name a deck. Another tab may have deleted a deck ticked in the form since it
 * opened, and the save or update refuses the whole word over an unknown deck. When the list
 * cannot be read the ids go as they are.
 */
async function stillListed(ids: string[]): Promise<string[]> {
  let listed: Set<string>;
  try {
    listed = new Set((await groupsList()).map((g) => g.id));
  } catch {
    return ids;
  }
  return ids.filter((id) => listed.has(id));
}

/** The dialog that adds a word by hand or edits a saved one. */
export function WordForm({ item, seedWord = '', onClose }: WordFormProps) {
  const t = useT();
  const formId = useId();
  const groups = vocabularyStore((s) => s.groups);
  const tags = vocabularyStore((s) => s.tags);
  const [form, setForm] = useState<WordFormState>(() => formFromItem(item, seedWord));
  // The word as the form opened it: a save sends only what the learner changed since.
  const [opened] = useState(form);
  const [saving, run] = useClosingAction(onClose);
  const [newGroup, setNewGroup] = useState('');
  // The list of groups only learns of a new group once it is made: a second Enter meanwhile
  // would ask for the same name again.
  const [addingGroup, setAddingGroup] = useState(false);
  const isNew = item === null;
  const canSave = form.word.trim() !== '' && !saving;

  const change = <K extends keyof WordFormState>(key: K, value: WordFormState[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    if (!canSave) return;
    await run(async () => {
      const store = vocabularyStore.getState();
      if (!isNew) {
        // Another tab may have changed the word's tags or decks since the form opened: the
        // learner's changes to them are made to the word as it is stored now.
        let stored: VocabularyItem = item;
        if (listsChanged(opened, form)) {
          try {
            stored = await vocabularyGet(item.id);
          } catch (err) {
            toastError(toAppError(err), 'save');
            return false;
          }
        }
        const patch = wordPatch(opened, form, stored);
        if (Array.isArray(patch.groupIds)) patch.groupIds = await stillListed(patch.groupIds);
        return (await store.update(item.id, patch)) !== null;
      }
      // Saving a new word onto a saved one would merge into it and reset its status and meaning.
      // Say it is saved and keep the form open, so the learner can change the word.
      let existing: VocabularyItem | null;
      try {
        existing = await vocabularyFindByWord(form.word.trim());
      } catch (err) {
        toastError(toAppError(err), 'save');
        return false;
      }
      if (existing) {
        toastInfo(t('dict.alreadySaved'), existing.word);
        return false;
      }
      const payload = wordPayload(form);
      if (form.groupIds.length > 0) payload.groupIds = await stillListed(form.groupIds);
      return (await store.save(payload as VocabularyInput)) !== null;
    });
  };

  const toggleGroup = (id: string) =>
    setForm((f) => ({
      ...f,
      groupIds: f.groupIds.includes(id) ? f.groupIds.filter((g) => g !== id) : [...f.groupIds, id],
    }));

  const addGroup = async () => {
    const name = collapseName(newGroup);
    if (!name) return;
    const existing = groups.find((g) => g.name.toLocaleLowerCase() === name.toLocaleLowerCase());
    const attach = (id: string) =>
      setForm((f) => (f.groupIds.includes(id) ? f : { ...f, groupIds: [...f.groupIds, id] }));
    if (existing) {
      attach(existing.id);
      setNewGroup('');
      toastSuccess(t('vocab.groups.attachedExisting', existing.name));
      return;
    }
    if (addingGroup) return;
    setAddingGroup(true);
    const created = await vocabularyStore
      .getState()
      .createGroup(name)
      .finally(() => setAddingGroup(false));
    if (created) {
      attach(created.id);
      setNewGroup('');
    }
  };

  const text = (
    field: TextField,
    label: string,
    extra: { multiline?: boolean; placeholder?: string; description?: ReactNode } = {},
  ) => (
    <Field label={label} description={extra.description}>
      {({ id, describedBy }) =>
        extra.multiline ? (
          <Textarea
            id={id}
            aria-describedby={describedBy}
            rows={2}
            value={form[field]}
            placeholder={extra.placeholder}
            onValueChange={(v) => change(field, v)}
          />
        ) : (
          <Input
            id={id}
            aria-describedby={describedBy}
            value={form[field]}
            placeholder={extra.placeholder}
            onValueChange={(v) => change(field, v)}
          />
        )
      }
    </Field>
  );

  return (
    <Modal
      open
      size="lg"
      title={isNew ? t('vocab.add') : t('common.edit')}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          {/* The form's own submit button though it sits in the footer: Enter in a field saves. */}
          <Button
            type="submit"
            form={formId}
            variant="primary"
            disabled={form.word.trim() === ''}
            loading={saving}
          >
            {t('common.save')}
          </Button>
        </>
      }
    >
      <form
        id={formId}
        className="word-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Field label={t('vocab.field.word')}>
          {({ id }) => (
            <Input
              id={id}
              required
              autoFocus
              value={form.word}
              onValueChange={(v) => change('word', v)}
            />
          )}
        </Field>
        {text('translation', t('vocab.field.translation'), {
          multiline: true,
          placeholder: TRANSLATION_PLACEHOLDER,
        })}
        {text('definition', t('vocab.field.definition'), { multiline: true })}
        <div className="word-form__pair">
          {text('partOfSpeech', t('vocab.field.partOfSpeech'))}
          {text('pronunciation', t('vocab.field.pronunciation'), { placeholder: '/ɔːlˈðəʊ/' })}
        </div>
        {text('example', t('vocab.field.example'), { multiline: true })}
        {!isNew && item.senses.length > 0 && (
          <div className="word-form__senses">
            <div className="word-form__label">{t('vocab.meanings')}</div>
            <div className="field__description">
              {t.count('vocab.meaningsHint', item.senses.length, item.senses.length)}
            </div>
            <ol>
              {item.senses.map((sense, i) => (
                <li key={i}>{sense.definition}</li>
              ))}
            </ol>
            <label className="word-form__check">
              <input
                type="checkbox"
                checked={form.clearSenses}
                onChange={(e) => change('clearSenses', e.target.checked)}
              />
              {t('vocab.clearMeanings')}
            </label>
          </div>
        )}
        {text('contextSentence', t('vocab.field.context'), { multiline: true })}
        {text('personalNote', t('vocab.field.personalNote'), {
          multiline: true,
          description: t('vocab.personalNoteHint'),
        })}
        <Field label={t('vocab.field.status')}>
          {({ id }) => (
            <Select<VocabularyStatus>
              id={id}
              value={form.status}
              options={STATUSES.map((s) => ({ value: s, label: t(statusLabelKey(s)) }))}
              onValueChange={(v) => change('status', v)}
            />
          )}
        </Field>
        <div className="word-form__groups" role="group" aria-label={t('vocab.field.groups')}>
          <div className="word-form__label">{t('vocab.field.groups')}</div>
          {isNew && <div className="field__description">{t('vocab.groups.saveHint')}</div>}
          {groups.length > 0 && (
            <div className="chips">
              {groups.map((g) => {
                const on = form.groupIds.includes(g.id);
                return (
                  <ToggleChip key={g.id} on={on} onToggle={() => toggleGroup(g.id)}>
                    {g.name}
                  </ToggleChip>
                );
              })}
            </div>
          )}
          <div className="tag-editor__new">
            <Input
              value={newGroup}
              maxLength={60}
              placeholder={t('vocab.groups.new')}
              aria-label={t('vocab.groups.new')}
              onValueChange={setNewGroup}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void addGroup();
                }
              }}
            />
            <IconButton
              label={t('vocab.groups.new')}
              icon={<Plus size={14} />}
              onClick={() => void addGroup()}
            />
          </div>
          {isNew && (
            <label className="word-form__check">
              <input
                type="checkbox"
                checked={form.noGroup}
                onChange={(e) => change('noGroup', e.target.checked)}
              />
              {t('vocab.groups.noGroup')}
            </label>
          )}
        </div>
        <div className="word-form__tags" role="group" aria-label={t('vocab.field.tags')}>
          <div className="word-form__label">{t('vocab.field.tags')}</div>
          <TagEditor selected={form.tags} known={tags} onChange={(next) => change('tags', next)} />
        </div>
      </form>
    </Modal>
  );
}
