import { FolderClosed, FolderPlus, Pencil, Trash2 } from 'lucide-react';
import { useT } from '../i18n';
import { Button, EmptyState, Spinner, formatNumber } from '../kit';
import { RowMenu } from './RowMenu';
import type { VocabularyFolder } from './vocabularyApi';

export interface FolderGridProps {
  folders: VocabularyFolder[];
  loading: boolean;
  onCreate: () => void;
  onOpen: (folderId: string) => void;
  onRename: (folder: VocabularyFolder) => void;
  onDelete: (folder: VocabularyFolder) => void;
}

/** All folders as cards. */
export function FolderGrid({
  folders,
  loading,
  onCreate,
  onOpen,
  onRename,
  onDelete,
}: FolderGridProps) {
  const t = useT();
  if (folders.length === 0) {
    if (loading) {
      return (
        <div className="screen__loading">
          <Spinner label={t('common.loading')} />
        </div>
      );
    }
    return (
      <EmptyState
        icon={<FolderClosed size={20} />}
        title={t('vocab.folders.empty')}
        message={t('vocab.folders.emptyHint')}
        action={{ label: t('vocab.folders.create'), run: onCreate }}
      />
    );
  }
  return (
    <div className="gallery__grid" role="list" aria-busy={loading || undefined}>
      {folders.map((folder) => (
        <article key={folder.id} className="deck-card" role="listitem" aria-label={folder.name}>
          <div className="deck-card__head">
            <FolderClosed size={16} aria-hidden="true" className="deck-card__icon" />
            <button type="button" className="deck-card__name" onClick={() => onOpen(folder.id)}>
              {folder.name}
            </button>
            <RowMenu
              label={t('vocab.folders.menu')}
              items={[
                {
                  key: 'rename',
                  label: t('vocab.folders.rename'),
                  icon: <Pencil size={13} />,
                  run: () => onRename(folder),
                },
                {
                  key: 'delete',
                  label: t('vocab.folders.delete'),
                  icon: <Trash2 size={13} />,
                  danger: true,
                  run: () => onDelete(folder),
                },
              ]}
            />
          </div>
          <div className="deck-card__stats">
            <span>
              <strong>{formatNumber(folder.groupCount)}</strong>{' '}
              {t.count('vocab.folders.sets', folder.groupCount)}
            </span>
            <span>
              <strong>{formatNumber(folder.wordCount)}</strong>{' '}
              {t.count('vocab.groups.wordsCount', folder.wordCount)}
            </span>
          </div>
          <div className="deck-card__actions">
            <Button variant="primary" size="sm" onClick={() => onOpen(folder.id)}>
              {t('vocab.folders.open')}
            </Button>
          </div>
        </article>
      ))}
      <button type="button" className="deck-card deck-card--new" onClick={onCreate}>
        <FolderPlus size={18} aria-hidden="true" />
        {t('vocab.folders.create')}
      </button>
    </div>
  );
}
