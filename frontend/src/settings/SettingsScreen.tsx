import { useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { cx } from '../kit';
import { DataCard, ShortcutsCard, AboutCard } from './DataCard';
import {
  AccountCard,
  AppearanceCard,
  EditorCard,
  LearnerProfileCard,
  LearningCard,
  ServicesCard,
} from './SettingsCards';
import '../dashboard/cards.css';
import './settings.css';

export const SETTINGS_TABS = ['general', 'editor', 'learning', 'services', 'data'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

/** The tab a key press on the strip moves to, or null for keys the strip leaves alone. */
export function tabAfterKey(current: SettingsTab, key: string): SettingsTab | null {
  const index = SETTINGS_TABS.indexOf(current);
  const last = SETTINGS_TABS.length - 1;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return SETTINGS_TABS[index === last ? 0 : index + 1];
    case 'ArrowLeft':
    case 'ArrowUp':
      return SETTINGS_TABS[index === 0 ? last : index - 1];
    case 'Home':
      return SETTINGS_TABS[0];
    case 'End':
      return SETTINGS_TABS[last];
    default:
      return null;
  }
}

export function SettingsScreen() {
  const t = useT();
  const [tab, setTab] = useState<SettingsTab>('general');
  const tabs = useRef(new Map<SettingsTab, HTMLButtonElement>());

  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const next = tabAfterKey(tab, e.key);
    if (next === null) return;
    e.preventDefault();
    setTab(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <section className="screen scroll-y" aria-label={t('settings.title')}>
      <header className="screen__head screen__heading">
        <div>
          <h1 className="screen__title">{t('settings.title')}</h1>
          <p className="screen__sub">{t('settings.sub')}</p>
        </div>
      </header>
      <div className="settings-tabs" role="tablist" aria-label={t('settings.title')}>
        {SETTINGS_TABS.map((id) => (
          <button
            key={id}
            ref={(el) => {
              if (el) tabs.current.set(id, el);
              else tabs.current.delete(id);
            }}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            className={cx('settings-tab', id === tab && 'active')}
            aria-selected={id === tab}
            aria-controls={`settings-panel-${id}`}
            tabIndex={id === tab ? 0 : -1}
            onClick={() => setTab(id)}
            onKeyDown={onTabKey}
          >
            {t(`settings.tab.${id}`)}
          </button>
        ))}
      </div>
      <div
        className="settings"
        role="tabpanel"
        id={`settings-panel-${tab}`}
        aria-labelledby={`settings-tab-${tab}`}
      >
        {tab === 'general' && (
          <>
            <AccountCard />
            <AppearanceCard />
          </>
        )}
        {tab === 'editor' && <EditorCard />}
        {tab === 'learning' && (
          <>
            <LearnerProfileCard />
            <LearningCard />
          </>
        )}
        {tab === 'services' && <ServicesCard />}
        {tab === 'data' && (
          <>
            <DataCard />
            <ShortcutsCard />
            <AboutCard />
          </>
        )}
      </div>
    </section>
  );
}
