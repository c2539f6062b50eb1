import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  Ban,
  ChevronDown,
  Loader2,
  MessageSquare,
  Mic,
  MicOff,
  Phone,
  PhoneIncoming,
  PhoneOff,
  Send,
  SkipForward,
  Star,
} from 'lucide-react';
import { useT } from '../i18n';
import { Button, IconButton, cx, focusIsLost } from '../kit';
import { settingsStore } from '../stores/settingsStore';
import { uiStore } from '../stores/uiStore';
import {
  callMinutes,
  formatClock,
  nameInitials,
  partnerLevels,
  partnerTopics,
  promptsFor,
  topicOf,
} from './partnerCall';
import { MAX_CHAT_CHARS, usePartnerCall, type ChatLine, type PartnerInfo } from './usePartnerCall';
import './partner.css';

const WAVE_WIDTH = 400;
const WAVE_HEIGHT = 64;

function SpeakingHeader() {
  const t = useT();
  return (
    <header className="partner-header">
      <span className="partner-header__badge" aria-hidden="true">
        <Mic size={18} />
      </span>
      <div>
        <h1 className="partner-header__title">{t('speaking.title')}</h1>
        <p className="partner-header__subtitle">{t('speaking.subtitle')}</p>
      </div>
    </header>
  );
}

export function PartnerIdentity({
  partner,
  speaking = false,
}: {
  partner: PartnerInfo;
  speaking?: boolean;
}) {
  return (
    <div className={cx('partner-identity', speaking && 'is-speaking')}>
      <div className="partner-avatar-pulse">
        <span className="partner-avatar-pulse__halo" aria-hidden="true" />
        <span
          className="partner-avatar-pulse__halo partner-avatar-pulse__halo--late"
          aria-hidden="true"
        />
        <span className="partner-avatar-pulse__face" aria-hidden="true">
          {nameInitials(partner.name)}
        </span>
      </div>
      <h2 className="partner-identity__name">{partner.name}</h2>
      {partner.level !== '' && <span className="partner-cefr">{partner.level}</span>}
    </div>
  );
}

export function CallChat({
  messages,
  onSend,
}: {
  messages: ChatLine[];
  onSend: (text: string) => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState('');
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const node = log.current;
    if (node) node.scrollTop = node.scrollHeight;
  }, [messages.length, open]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const line = draft.trim();
    if (line === '') return;
    onSend(line);
    setDraft('');
  };

  return (
    <section
      className={cx('call-chat', !open && 'is-collapsed')}
      aria-label={t('partner.chatTitle')}
    >
      <button
        type="button"
        className="call-chat__header"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <MessageSquare size={16} aria-hidden="true" />
        <span>{t('partner.chatTitle')}</span>
        {!open && messages.length > 0 && (
          <span className="call-chat__count">{messages.length}</span>
        )}
        <ChevronDown size={16} className="call-chat__chevron" aria-hidden="true" />
      </button>
      {open && (
        <>
          <div className="call-chat__log" role="log" aria-live="polite" ref={log}>
            {messages.length === 0 ? (
              <p className="call-chat__empty">{t('partner.chatEmpty')}</p>
            ) : (
              messages.map((m) => (
                <p
                  key={m.id}
                  className={cx('call-chat__msg', m.from === 'me' ? 'is-me' : 'is-peer')}
                >
                  {m.text}
                </p>
              ))
            )}
          </div>
          <form className="call-chat__form" onSubmit={submit}>
            <input
              className="input"
              value={draft}
              maxLength={MAX_CHAT_CHARS}
              placeholder={t('partner.chatPlaceholder')}
              aria-label={t('partner.chatPlaceholder')}
              onChange={(e) => setDraft(e.target.value)}
            />
            <IconButton
              label={t('partner.chatSend')}
              icon={<Send size={16} />}
              variant="primary"
              disabled={draft.trim() === ''}
              onClick={submit}
            />
          </form>
        </>
      )}
    </section>
  );
}

export function CallWaveform({ analyser, live }: { analyser: AnalyserNode | null; live: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx) return;
    const { width, height } = ctx.canvas;
    if (!live || !analyser) {
      ctx.clearRect(0, 0, width, height);
      ctx.lineWidth = 2;
      ctx.strokeStyle = 'rgba(150, 150, 150, 0.3)';
      ctx.beginPath();
      ctx.moveTo(0, height / 2);
      ctx.lineTo(width, height / 2);
      ctx.stroke();
      return;
    }
    const bytes = new Uint8Array(analyser.fftSize);
    let frame = 0;
    const draw = () => {
      analyser.getByteTimeDomainData(bytes);
      ctx.clearRect(0, 0, width, height);
      ctx.lineWidth = 2.5;
      ctx.strokeStyle = '#10b981';
      ctx.beginPath();
      const step = width / bytes.length;
      bytes.forEach((byte, i) => {
        const y = ((byte / 128) * height) / 2;
        if (i === 0) ctx.moveTo(0, y);
        else ctx.lineTo(i * step, y);
      });
      ctx.lineTo(width, height / 2);
      ctx.stroke();
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [analyser, live]);

  return (
    <canvas
      ref={canvas}
      className="speaking-waveform-canvas"
      width={WAVE_WIDTH}
      height={WAVE_HEIGHT}
      aria-label="Audio waveform visualizer"
    />
  );
}

function PromptsPanel({
  topic,
  index,
  open,
  onToggle,
}: {
  topic: string;
  index: number;
  open: boolean;
  onToggle: () => void;
}) {
  const t = useT();
  const prompts = promptsFor(topic);
  return (
    <section
      className={cx('call-prompts', !open && 'is-collapsed')}
      aria-label={t('partner.prompts')}
    >
      <button
        type="button"
        className="call-prompts__header"
        aria-expanded={open}
        onClick={onToggle}
      >
        <span>{t('partner.prompts')}</span>
        <span className="call-prompts__topic">{t(topicOf(topic).label)}</span>
        <ChevronDown size={16} className="call-prompts__chevron" aria-hidden="true" />
      </button>
      {open && (
        <>
          <p className="call-prompts__hint">{t('partner.promptsHint')}</p>
          <ol className="call-prompts__list">
            {prompts.map((prompt, i) => (
              <li key={prompt} className={cx(i === index && 'is-current')}>
                {prompt}
              </li>
            ))}
          </ol>
        </>
      )}
    </section>
  );
}

/** One titled row of choices on the call's start page, of which one is picked. */
function PartnerFilter({
  id,
  title,
  rowClass,
  children,
}: {
  id: string;
  title: string;
  rowClass: string;
  children?: ReactNode;
}) {
  return (
    <div className="partner-filter">
      <h3 className="partner-filter__title" id={id}>
        {title}
      </h3>
      <div className={rowClass} role="radiogroup" aria-labelledby={id}>
        {children}
      </div>
    </div>
  );
}

/** The "Find Partner" view of the speaking screen. */
export function PartnerCallView() {
  const t = useT();
  const call = usePartnerCall();
  const cefr = settingsStore((s) => s.settings.learnerCefrLevel);
  const [topic, setTopic] = useState('daily');
  const [level, setLevel] = useState('any');
  const [promptIndex, setPromptIndex] = useState(0);
  const [promptsOpen, setPromptsOpen] = useState(true);
  const [seconds, setSeconds] = useState(0);
  const [rating, setRating] = useState(0);
  const { stage, partner } = call;

  // A call that starts begins its clock and prompts afresh (set while rendering, not in an
  // effect, so the first frame of the call already shows them).
  const [seenStage, setSeenStage] = useState(stage);
  if (seenStage !== stage) {
    setSeenStage(stage);
    if (stage === 'active') {
      setSeconds(0);
      setPromptIndex(0);
      setPromptsOpen(true);
    }
  }

  // The call's controls go with the call: the summary takes the focus they leave, so that the
  // next Tab reaches its rating rather than the sidebar.
  const summaryHeading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (stage === 'ended' && focusIsLost()) summaryHeading.current?.focus();
  }, [stage]);

  useEffect(() => {
    if (stage !== 'active') return;
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [stage]);

  const start = () => {
    setRating(0);
    setSeconds(0);
    call.join(topic, level);
  };
  const openCoach = () => uiStore.getState().openSpeaking('ai_partner');
  const prompts = promptsFor(topic);
  const topicLabel = t(topicOf(topic).label);
  const errorText =
    call.error === 'offline'
      ? t('partner.errorOffline')
      : call.error === 'signed-out'
        ? t('partner.errorSignedOut')
        : t('partner.errorConnection');
  const micLive = call.analyser !== null && !call.muted && !call.micUnavailable;
  const withHeader = ['idle', 'error', 'lobby', 'inviting', 'incoming', 'connecting'].includes(
    stage,
  );

  let screen: ReactNode = null;
  if (stage === 'idle' || stage === 'error') {
    screen = (
      <section className="partner-setup" aria-label={t('partner.setupTitle')}>
        {stage === 'error' && (
          <div className="partner-error-banner" role="alert">
            {errorText}
          </div>
        )}
        <div className="partner-profile-pill">
          <span className="partner-profile-pill__avatar">{cefr}</span>
          <span className="partner-profile-pill__who">
            <strong>{t('partner.you')}</strong>
            <span>{t('partner.yourLevel', cefr)}</span>
          </span>
          <span className="partner-profile-pill__status">
            <span className="partner-status-dot" aria-hidden="true" />
            {t('partner.ready')}
          </span>
        </div>
        <PartnerFilter
          id="partner-topic-title"
          title={t('partner.topic')}
          rowClass="partner-topic-grid"
        >
          {partnerTopics.map((item) => (
            <button
              key={item.id}
              type="button"
              role="radio"
              aria-checked={topic === item.id}
              className={cx('partner-topic', topic === item.id && 'is-active')}
              onClick={() => setTopic(item.id)}
            >
              <span className="partner-topic__icon" aria-hidden="true">
                {item.icon}
              </span>
              <span>{t(item.label)}</span>
            </button>
          ))}
        </PartnerFilter>
        <PartnerFilter
          id="partner-level-title"
          title={t('partner.level')}
          rowClass="partner-level-row"
        >
          {partnerLevels.map((item) => (
            <button
              key={item.value}
              type="button"
              role="radio"
              aria-checked={level === item.value}
              className={cx('partner-level', level === item.value && 'is-active')}
              onClick={() => setLevel(item.value)}
            >
              {t(item.label)}
            </button>
          ))}
        </PartnerFilter>
        <div className="partner-actions">
          <Button variant="primary" size="lg" className="partner-start" onClick={start}>
            {stage === 'error' ? t('partner.retry') : t('partner.start')}
          </Button>
          <Button variant="ghost" size="lg" className="partner-try-ai" onClick={openCoach}>
            {t('partner.tryAi')}
          </Button>
        </div>
      </section>
    );
  } else if (stage === 'lobby') {
    screen = (
      <section className="partner-lobby" aria-label={t('partner.lobbyTitle')}>
        <h2 className="partner-lobby__title">{t('partner.lobbyTitle')}</h2>
        <p className="partner-lobby__hint">{t('partner.lobbyHint', topicLabel)}</p>
        {call.peers.length === 0 ? (
          <div className="partner-lobby__empty">
            <div className="radar-scanner radar-scanner--sm" aria-hidden="true">
              <span className="radar-scanner__ring" />
              <span className="radar-scanner__ring" />
              <span className="radar-scanner__ring" />
              <span className="radar-scanner__sweep" />
            </div>
            <p role="status">{t('partner.lobbyEmpty')}</p>
          </div>
        ) : (
          <ul className="partner-lobby__list">
            {/* Keyed by place: the server's ids may repeat or be missing, and a row keeps no
                state of its own. */}
            {call.peers.map((peer, index) => (
              <li key={index} className={cx('partner-lobby__peer', peer.busy && 'is-busy')}>
                <span className="partner-lobby__initials" aria-hidden="true">
                  {nameInitials(peer.name)}
                </span>
                <span className="partner-lobby__name">{peer.name}</span>
                {peer.level !== '' && <span className="partner-cefr">{peer.level}</span>}
                {peer.busy ? (
                  <span className="partner-lobby__busy">{t('partner.lobbyBusy')}</span>
                ) : (
                  <span className="partner-lobby__actions">
                    <Button
                      variant="primary"
                      size="sm"
                      icon={<Phone size={14} />}
                      onClick={() => call.invite(peer.id)}
                    >
                      {t('partner.lobbyCall')}
                    </Button>
                    <IconButton
                      label={t('partner.block')}
                      title={t('partner.block')}
                      icon={<Ban size={14} />}
                      size="sm"
                      onClick={() => call.block(peer.id)}
                    />
                  </span>
                )}
              </li>
            ))}
          </ul>
        )}
        <div className="partner-actions">
          <Button className="partner-cancel" onClick={call.cancel}>
            {t('partner.leaveLobby')}
          </Button>
          <Button variant="ghost" className="partner-try-ai" onClick={openCoach}>
            {t('partner.tryAi')}
          </Button>
        </div>
      </section>
    );
  } else if (stage === 'inviting' && partner) {
    screen = (
      <section className="partner-outgoing" aria-label={t('partner.outgoingTitle')}>
        <p className="partner-ring">
          <Phone size={20} className="partner-ring__icon" aria-hidden="true" />
          <span>{t('partner.calling')}</span> <strong>{partner.name}</strong>
        </p>
        <PartnerIdentity partner={partner} />
        <p role="status">{t('partner.callingHint')}</p>
        <Button variant="danger" icon={<PhoneOff size={16} />} onClick={call.cancel}>
          {t('partner.cancel')}
        </Button>
      </section>
    );
  } else if ((stage === 'incoming' || stage === 'connecting') && partner) {
    screen = (
      <section className="partner-incoming" aria-label={t('partner.incomingTitle')}>
        {stage === 'incoming' ? (
          <>
            <p className="partner-ring">
              <PhoneIncoming size={20} className="partner-ring__icon" aria-hidden="true" />
              <span>{t('partner.ringing')}</span>
            </p>
            <PartnerIdentity partner={partner} />
            <div className="partner-actions">
              <Button
                variant="danger"
                className="partner-decline"
                icon={<PhoneOff size={16} />}
                onClick={call.decline}
              >
                {t('partner.decline')}
              </Button>
              <Button
                variant="primary"
                className="partner-accept"
                icon={<Phone size={16} />}
                onClick={call.accept}
              >
                {t('partner.accept')}
              </Button>
            </div>
            <button type="button" className="partner-block-link" onClick={() => call.block()}>
              {t('partner.block')}
            </button>
          </>
        ) : (
          <>
            <p className="partner-ring">
              <Loader2 size={20} className="partner-ring__icon is-connecting" aria-hidden="true" />
              <span>{t('partner.connecting')}</span>
            </p>
            <PartnerIdentity partner={partner} />
            <p role="status">{t('partner.connectingWith', partner.name)}</p>
            <Button variant="danger" icon={<PhoneOff size={16} />} onClick={call.cancel}>
              {t('partner.cancel')}
            </Button>
          </>
        )}
      </section>
    );
  } else if (stage === 'active' && partner) {
    screen = (
      <section className="call-screen" aria-label={t('partner.onCallWith', partner.name)}>
        <div className="call-screen__top">
          <span className="call-screen__badge">{t('partner.onCall')}</span>
          <span className="call-screen__timer" role="timer" aria-label={t('partner.callDuration')}>
            {formatClock(seconds)}
          </span>
        </div>
        {call.linkQuality === 'poor' && (
          <p className="call-weak-link" role="status">
            {t('partner.weakConnection')}
          </p>
        )}
        <PartnerIdentity partner={partner} speaking={call.peerSpeaking} />
        <PromptsPanel
          topic={topic}
          index={promptIndex}
          open={promptsOpen}
          onToggle={() => setPromptsOpen((o) => !o)}
        />
        <CallChat messages={call.messages} onSend={call.sendChat} />
        <div className="call-mic">
          <div className={cx('call-waveform', micLive && 'is-live')}>
            <CallWaveform analyser={call.analyser} live={micLive} />
          </div>
          <p className="call-mic__line">
            {call.micUnavailable
              ? t('partner.micUnavailable')
              : call.muted
                ? t('partner.muted')
                : t('partner.micLive')}
          </p>
        </div>
        <div className="call-controls">
          <button
            type="button"
            className={cx('call-control', call.muted && 'is-off')}
            aria-pressed={call.muted}
            disabled={call.micUnavailable}
            onClick={call.toggleMute}
          >
            {call.muted ? (
              <MicOff size={18} aria-hidden="true" />
            ) : (
              <Mic size={18} aria-hidden="true" />
            )}
            <span>{call.muted ? t('partner.unmute') : t('partner.mute')}</span>
          </button>
          <button
            type="button"
            className="call-control"
            onClick={() => setPromptIndex((i) => (i + 1) % prompts.length)}
          >
            <SkipForward size={18} aria-hidden="true" />
            <span>{t('partner.nextQuestion')}</span>
          </button>
          <button type="button" className="call-control call-control--end" onClick={call.hangup}>
            <PhoneOff size={18} aria-hidden="true" />
            <span>{t('partner.endCall')}</span>
          </button>
        </div>
      </section>
    );
  } else if (stage === 'ended') {
    const minutes = callMinutes(seconds);
    screen = (
      <section className="call-summary" aria-label={t('partner.summaryTitle')}>
        <h2 ref={summaryHeading} tabIndex={-1}>
          {t('partner.summaryTitle')}
        </h2>
        <p className="call-summary__duration">
          <strong>{formatClock(seconds)}</strong> <span>{t('partner.summaryDuration')}</span>
        </p>
        <p className="call-summary__praise">
          {minutes === 1 ? t('partner.summaryPraiseOne') : t('partner.summaryPraise', minutes)}
        </p>
        <div className="call-summary__stars" role="radiogroup" aria-label={t('partner.rate')}>
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              role="radio"
              aria-checked={rating === n}
              aria-label={t.count('partner.rateStar', n, n)}
              className={cx('call-summary__star', n <= rating && 'is-on')}
              onClick={() => setRating(n)}
            >
              <Star size={24} aria-hidden="true" />
            </button>
          ))}
        </div>
        {rating > 0 && <p role="status">{t('partner.rated')}</p>}
        <div className="partner-actions">
          <Button variant="primary" className="partner-again" onClick={call.reset}>
            {t('partner.findAnother')}
          </Button>
          <Button variant="ghost" onClick={openCoach}>
            {t('partner.backToHub')}
          </Button>
        </div>
      </section>
    );
  }

  return (
    <div
      className="speaking-screen partner-search-screen"
      role="region"
      aria-label={t('nav.speakingPartner')}
    >
      {withHeader && <SpeakingHeader />}
      {screen}
    </div>
  );
}
