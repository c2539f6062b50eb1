import { useEffect, useRef, useState } from 'react';
import { Wifi, WifiOff } from 'lucide-react';
import { useT } from '../i18n';

export const BACK_ONLINE_MS = 3200;

function isOnline(): boolean {
  return typeof navigator === 'undefined' ? true : navigator.onLine !== false;
}

export function NetBanner() {
  const t = useT();
  const [online, setOnline] = useState(isOnline);
  const [restored, setRestored] = useState(false);
  const seenOffline = useRef(!isOnline());

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stopTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const update = () => {
      const now = isOnline();
      setOnline(now);
      if (!now) {
        seenOffline.current = true;
        stopTimer();
        setRestored(false);
      } else if (seenOffline.current) {
        seenOffline.current = false;
        stopTimer();
        setRestored(true);
        timer = setTimeout(() => {
          timer = null;
          setRestored(false);
        }, BACK_ONLINE_MS);
      }
    };
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => {
      stopTimer();
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
    };
  }, []);

  if (!online) {
    return (
      <div className="net-banner net-banner--offline" role="status" aria-live="polite">
        <WifiOff size={15} aria-hidden="true" />
        <div className="net-banner__text">
          <strong className="net-banner__title">{t('net.offline.title')}</strong>
          <span className="net-banner__detail">{t('net.offline.detail')}</span>
        </div>
      </div>
    );
  }
  if (restored) {
    return (
      <div className="net-banner net-banner--online" role="status" aria-live="polite">
        <Wifi size={15} aria-hidden="true" />
        <div className="net-banner__text">
          <span className="net-banner__title">{t('net.restored')}</span>
        </div>
      </div>
    );
  }
  return null;
}
