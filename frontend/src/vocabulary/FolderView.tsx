import { ArrowLeft, FolderMinus, Layers, Pencil, Plus, Trash2 } from 'lucide-react';
import { useT } from '../i18n';
import { Button, EmptyState, IconButton, formatNumber } from '../kit';
import { RowMenu } from './RowMenu';
import type { VocabularyFolder, VocabularyGroup } from './vocabularyApi';

export interface FolderViewProps {
  folder: VocabularyFolder;
  sets: VocabularyGroup[];
  onBack: () => void;
  onOpenSet: (groupId: string) => void;
  onRemoveSet: (group: VocabularyGroup) => void;
  onAddSet: () => void;
  onRename: () => void;
  onDelete: () => void;
}

/** The decks filed in one folder. */
export function FolderView(props: FolderViewProps) {
  const t = useT();
  const { folder, sets } = props;
  return (
    <div className="gallery">
      <div className="folder-view__head">
        <IconButton
          label={t('vocab.folders.back')}
          icon={<ArrowLeft size={16} />}
          onClick={props.onBack}
        />
        <div className="folder-view__title">
          <h2 title={folder.name}>{folder.name}</h2>
          <span className="screen__sub">
            {formatNumber(folder.groupCount)} {t.count('vocab.folders.sets', folder.groupCount)} ·{' '}
            {formatNumber(folder.wordCount)} {t.count('vocab.groups.wordsCount', folder.wordCount)}
          </span>
        </div>
        <Button
          variant="primary"
          size="sm"
          className="folder-view__add"
          icon={<Plus size={14} />}
          onClick={props.onAddSet}
        >
          {t('vocab.folders.addSet')}
        </Button>
        <RowMenu
          label={t('vocab.folders.menu')}
          items={[
            {
              key: 'rename',
              label: t('vocab.folders.rename'),
              icon: <Pencil size={13} />,
              run: props.onRename,
            },
            {
              key: 'delete',
              label: t('vocab.folders.delete'),
              icon: <Trash2 size={13} />,
              danger: true,
              run: props.onDelete,
            },
          ]}
        />
      </div>
      {sets.length === 0 ? (
        <EmptyState
          icon={<Layers size={20} />}
          title={t('vocab.folders.emptySets')}
          message={t('vocab.folders.emptySetsHint')}
          action={{ label: t('vocab.folders.addSet'), run: props.onAddSet }}
        />
      ) : (
        <ul className="folder-view__list">
          {sets.map((group) => (
            <li key={group.id} className="folder-view__row">
              <button
                type="button"
                className="folder-view__name"
                title={group.name}
                onClick={() => props.onOpenSet(group.id)}
              >
                {group.name}
              </button>
              <span className="folder-view__meta">
                {formatNumber(group.stats.wordCount)}{' '}
                {t.count('vocab.folders.terms', group.stats.wordCount)}
                {group.stats.dueCount > 0 &&
                  ` · ${t('vocab.folders.dueInside', formatNumber(group.stats.dueCount))}`}
              </span>
              <Button
                size="sm"
                className="folder-view__open"
                onClick={() => props.onOpenSet(group.id)}
              >
                {t('vocab.folders.openSet')}
              </Button>
              <IconButton
                size="sm"
                label={t('vocab.folders.unfile')}
                icon={<FolderMinus size={14} />}
                onClick={() => props.onRemoveSet(group)}
              />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
