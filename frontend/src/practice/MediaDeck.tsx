import { useId, useState, type FormEvent } from 'react';
import {
  ChevronDown,
  ChevronUp,
  FileAudio,
  FileVideo,
  Info,
  PanelLeft,
  PanelTop,
  Upload,
  X,
} from 'lucide-react';
import { Button, IconButton, Input } from '../kit';
import { useT } from '../i18n';
import { MediaPlayer } from './MediaPlayer';
import {
  clampWidth,
  isLocalSource,
  isVideoSource,
  WIDTH_MAX,
  WIDTH_MIN,
  type PracticeState,
  type PracticeStateHandle,
  type VideoSource,
} from './practiceState';
import { VideoPlayer } from './VideoPlayer';
import { parseVideoLink, VIDEO_LINK_EXAMPLE } from './videoLink';

export type DeckTab = 'local' | 'youtube';

export interface MediaDeckProps {
  state: PracticeState;
  update: PracticeStateHandle['update'];
  tab: DeckTab;
  onTab: (tab: DeckTab) => void;
  /** Beside the editor (else above it). */
  side: boolean;
  narrow: boolean;
  /** Part of the players' identity: a new file or link starts a new player. */
  reload: number;
  onChooseFile: () => void;
  onVideo: (source: VideoSource) => void;
  onClose: () => void;
  onLocalPosition: (path: string) => (seconds: number) => void;
  onVideoPosition: (id: string) => (seconds: number) => void;
}

function VideoLinkForm({ onVideo }: { onVideo: (source: VideoSource) => void }) {
  const t = useT();
  const [link, setLink] = useState('');
  const [refused, setRefused] = useState(false);
  const id = useId();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const source = parseVideoLink(link);
    setRefused(source === null);
    if (!source) return;
    setLink('');
    onVideo(source);
  };
  return (
    <form className="media-deck__link" onSubmit={submit} noValidate>
      <label className="media-deck__link-label" htmlFor={id}>
        {t('practice.link')}
      </label>
      <Input
        id={id}
        type="url"
        required
        placeholder={VIDEO_LINK_EXAMPLE}
        value={link}
        onValueChange={(value) => {
          setLink(value);
          setRefused(false);
        }}
      />
      <Button type="submit" size="sm" variant="primary">
        {t('practice.load')}
      </Button>
      {refused && (
        <p className="practice-alert" role="alert">
          {t('practice.invalidLink')}
        </p>
      )}
    </form>
  );
}

/** The deck of listening practice: a local file or an online video beside the note. */
export function MediaDeck({
  state,
  update,
  tab,
  onTab,
  side,
  narrow,
  reload,
  onChooseFile,
  onVideo,
  onClose,
  onLocalPosition,
  onVideoPosition,
}: MediaDeckProps) {
  const t = useT();
  const { source, layout, collapsed, width } = state;
  const local = isLocalSource(source) ? source : null;
  const video = isVideoSource(source) ? source : null;
  const canCollapse = tab === 'local' && local !== null;

  return (
    <section
      className="media-deck"
      data-layout={layout}
      data-collapsed={collapsed ? 'true' : 'false'}
      aria-label={t('practice.mediaPlayer')}
      style={side ? { flexBasis: `${width}%` } : undefined}
    >
      <div className="media-deck__bar">
        <div className="media-deck__tabs" role="tablist">
          {(['local', 'youtube'] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              className="media-deck__tab"
              aria-selected={tab === id}
              onClick={() => onTab(id)}
            >
              {id === 'local' ? t('practice.tabLocal') : t('practice.tabYoutube')}
            </button>
          ))}
        </div>
        <span className="media-deck__spacer" />
        <IconButton
          size="sm"
          label={layout === 'top' ? t('practice.dockSide') : t('practice.dockTop')}
          icon={layout === 'top' ? <PanelLeft size={15} /> : <PanelTop size={15} />}
          onClick={() => update({ layout: layout === 'top' ? 'side' : 'top' })}
        />
        <IconButton
          size="sm"
          label={collapsed ? t('practice.expand') : t('practice.collapse')}
          icon={collapsed ? <ChevronDown size={15} /> : <ChevronUp size={15} />}
          disabled={!canCollapse}
          onClick={() => update({ collapsed: !collapsed })}
        />
        <IconButton
          size="sm"
          label={t('practice.hideVideo')}
          icon={<X size={15} />}
          onClick={onClose}
        />
      </div>

      <div className="media-deck__body" role="tabpanel">
        {tab === 'local' && !local && (
          <div className="media-deck__choose">
            <Upload size={22} aria-hidden="true" />
            <div className="media-deck__choose-title">{t('practice.chooseFileTitle')}</div>
            <div className="media-deck__formats">{t('practice.supportedFormats')}</div>
            <Button size="sm" variant="primary" onClick={onChooseFile}>
              {t('practice.chooseFile')}
            </Button>
          </div>
        )}
        {tab === 'local' && local && (
          <>
            <div className="media-deck__file">
              <span className="media-deck__file-name" title={local.path}>
                {local.mediaType === 'audio' ? (
                  <FileAudio size={15} aria-hidden="true" />
                ) : (
                  <FileVideo size={15} aria-hidden="true" />
                )}
                <span>{local.name}</span>
              </span>
              <span
                className="media-deck__hint"
                title={t('practice.localSave')}
                aria-label={t('practice.localSave')}
                role="img"
              >
                <Info size={14} aria-hidden="true" />
              </span>
              <span className="media-deck__spacer" />
              <Button size="sm" variant="ghost" onClick={onChooseFile}>
                {t('practice.changeFile')}
              </Button>
              <Button size="sm" variant="ghost" onClick={() => update({ source: null })}>
                {t('practice.removeFile')}
              </Button>
            </div>
            <MediaPlayer
              key={`${reload}:${local.path}`}
              source={local}
              compact={collapsed}
              onPosition={onLocalPosition(local.path)}
            />
          </>
        )}
        {tab === 'youtube' && (
          <>
            <VideoLinkForm onVideo={onVideo} />
            {video && (
              <VideoPlayer
                key={`${reload}:${video.id}`}
                source={video}
                onPosition={onVideoPosition(video.id)}
              />
            )}
          </>
        )}
      </div>

      {side && !narrow && (
        <label className="media-deck__width">
          <span>{t('practice.width')}</span>
          <input
            type="range"
            min={WIDTH_MIN}
            max={WIDTH_MAX}
            step={1}
            value={Math.round(width)}
            onChange={(e) => update({ width: clampWidth(Number(e.target.value)) })}
          />
        </label>
      )}
    </section>
  );
}
