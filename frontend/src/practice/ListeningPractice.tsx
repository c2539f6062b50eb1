import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { FileDiff, MonitorPlay, PanelTopOpen } from 'lucide-react';
import { Button, fileDialogs, mediaKind } from '../kit';
import { useT } from '../i18n';
import { enterFloatingMode } from '../frame/floatingMode';
import { uiStore } from '../stores/uiStore';
import { DictationCompare } from './DictationCompare';
import { MediaDeck, type DeckTab } from './MediaDeck';
import { MediaDeckResizer } from './MediaDeckResizer';
import {
  isLocalSource,
  isVideoSource,
  localSourceFor,
  usePracticeState,
  type PracticeSource,
  type VideoSource,
} from './practiceState';
import './practice.css';

const NARROW_BELOW = 650;

function useNarrow(element: HTMLElement | null): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) setNarrow(entry.contentRect.width < NARROW_BELOW);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return narrow;
}

export interface ListeningPracticeProps {
  noteId: string;
  /** The learner's dictation, for the comparison. */
  noteText: () => string;
  floating: boolean;
  /** The note's scrolling document. */
  children: ReactNode;
}

/**
 * The note editor's listening practice: its controls, the media deck above or beside the
 * document, and the transcript comparison. One instance per open note.
 */
export function ListeningPractice({
  noteId,
  noteText,
  floating,
  children,
}: ListeningPracticeProps) {
  const t = useT();
  const busy = uiStore((s) => s.floatingBusy);
  const { state, update, storageFailed } = usePracticeState(noteId);
  const [deckShown, setDeckShown] = useState(state.source !== null);
  const [tab, setTab] = useState<DeckTab>(isLocalSource(state.source) ? 'local' : 'youtube');
  const [compareOpen, setCompareOpen] = useState(false);
  const [reload, setReload] = useState(0);
  const generation = useRef(0);
  const [workspace, setWorkspace] = useState<HTMLDivElement | null>(null);
  const narrow = useNarrow(workspace);

  const restartPlayer = () => {
    generation.current += 1;
    setReload(generation.current);
  };

  const chooseFile = async () => {
    let chosen: string | null;
    try {
      chosen = await fileDialogs.choosePracticeMedia();
    } catch (error) {
      console.error('[media] the file dialog failed', error);
      return;
    }
    const path = chosen?.trim() ?? '';
    if (path === '') return;
    restartPlayer();
    update({ source: localSourceFor(path, mediaKind(path)) });
    setTab('local');
    setDeckShown(true);
  };

  const loadVideo = (source: VideoSource) => {
    restartPlayer();
    update({ source });
  };

  // A player's last report arrives after it is gone; it must not bring back a source that was
  // removed or replaced, nor overwrite the start of a file chosen afresh.
  const reporter = (same: (source: PracticeSource | null) => boolean) => (seconds: number) => {
    if (reload !== generation.current) return;
    update((latest) =>
      latest.source && same(latest.source)
        ? { source: { ...latest.source, start: seconds } }
        : null,
    );
  };

  const layout = state.layout;
  const deckVisible = deckShown && !floating;
  const side = deckVisible && layout === 'side';
  const deck = (
    <MediaDeck
      state={state}
      update={update}
      tab={tab}
      onTab={setTab}
      side={side}
      narrow={narrow}
      reload={reload}
      onChooseFile={() => void chooseFile()}
      onVideo={loadVideo}
      onClose={() => setDeckShown(false)}
      onLocalPosition={(path) => reporter((s) => isLocalSource(s) && s.path === path)}
      onVideoPosition={(id) => reporter((s) => isVideoSource(s) && s.id === id)}
    />
  );

  return (
    <>
      {!floating && (
        <div className="practice-controls">
          <Button
            size="sm"
            variant="ghost"
            icon={<PanelTopOpen size={15} />}
            loading={busy}
            onClick={() => void enterFloatingMode()}
          >
            {t('floating.open')}
          </Button>
          <Button
            size="sm"
            variant="ghost"
            icon={<MonitorPlay size={15} />}
            aria-pressed={deckShown}
            onClick={() => setDeckShown(!deckShown)}
          >
            {t('practice.mediaPlayer')}
          </Button>
          <Button
            size="sm"
            variant="ghost"
            icon={<FileDiff size={15} />}
            onClick={() => setCompareOpen(true)}
          >
            {t('practice.compare')}
          </Button>
        </div>
      )}
      {!floating && storageFailed && (
        <p className="practice-alert" role="alert">
          {t('practice.storageError')}
        </p>
      )}
      {deckVisible && layout === 'top' && deck}
      <div
        ref={setWorkspace}
        className="practice-workspace"
        data-narrow={narrow ? 'true' : 'false'}
        data-deck={side ? 'side' : undefined}
      >
        {side && deck}
        {side && !narrow && (
          <MediaDeckResizer
            width={state.width}
            onChange={(width) => update({ width })}
            label={t('practice.resize')}
          />
        )}
        {children}
      </div>
      {compareOpen && !floating && (
        <DictationCompare
          noteText={noteText}
          initialTranscript={state.transcript}
          onSave={(transcript) => update({ transcript })}
          onClose={() => setCompareOpen(false)}
        />
      )}
    </>
  );
}
