import { useEffect, useRef, useState } from 'react';
import { Pause, Play } from 'lucide-react';
import { useT } from '../i18n';
import { IconButton } from '../kit';
import { resolveMediaUrl } from '../practice/mediaUrl';
import { assetUrl } from '../shell/bridge';

/** Plays and pauses the recording of a learner's turn. */
export function TurnAudioButton({ path }: { path: string }) {
  const t = useT();
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const triedBackupRef = useRef(false);
  const [playing, setPlaying] = useState(false);

  useEffect(
    () => () => {
      audioRef.current?.pause();
    },
    [],
  );

  const play = (audio: HTMLAudioElement) => {
    audio.play().catch(() => {
      // Once: the shell's asset address, when there is one and it is not what just failed.
      const backup = assetUrl(path);
      if (!triedBackupRef.current && backup && audio.src !== backup) {
        triedBackupRef.current = true;
        audio.src = backup;
        play(audio);
        return;
      }
      setPlaying(false);
    });
  };

  const press = async () => {
    let audio = audioRef.current;
    if (!audio) {
      const url = await resolveMediaUrl(path);
      audio = audioRef.current ?? new Audio(url);
      if (!audioRef.current) {
        audio.addEventListener('play', () => setPlaying(true));
        audio.addEventListener('pause', () => setPlaying(false));
        audio.addEventListener('ended', () => setPlaying(false));
        audioRef.current = audio;
      }
    }
    if (audio.paused) play(audio);
    else audio.pause();
  };

  return (
    <IconButton
      size="sm"
      className="voice-tray__play"
      label={playing ? t('speaking.turnAudioPause') : t('speaking.turnAudioPlay')}
      icon={playing ? <Pause size={14} /> : <Play size={14} />}
      onClick={() => void press()}
    />
  );
}
