import { useEffect } from 'react';
import { Moon, Sun } from 'lucide-react';
import { Badge, EmptyState, Segmented, Spinner } from './kit';
import { useT } from './i18n';
import { authStore } from './stores/authStore';
import { settingsStore } from './stores/settingsStore';
import type { Theme } from './shell/types';

// Stand-in for the desktop shell: runs the first two requests of start-up and shows the
// busy indicator, then a placeholder where the workspace will be.
export function App() {
  const phase = authStore((s) => s.phase);

  useEffect(() => {
    const settings = settingsStore.getState();
    settings.applySettingsToDocument(settings.settings);
    const stopFollowing = settings.followSystemColorScheme();
    void authStore.getState().hydrate();
    void settings.load();
    return stopFollowing;
  }, []);

  return (
    <div className="desktop-shell">
      {phase === 'loading' ? (
        <div className="app-booting" aria-busy="true">
          <Spinner size={28} />
        </div>
      ) : (
        <Placeholder signedIn={phase === 'authenticated'} />
      )}
    </div>
  );
}

function Placeholder({ signedIn }: { signedIn: boolean }) {
  const theme = settingsStore((s) => s.settings.theme);
  const t = useT();
  return (
    <main className="screen screen--center" data-testid="placeholder">
      <EmptyState icon={theme === 'light' ? <Sun size={20} /> : <Moon size={20} />} title="Kepra" />
      <Badge tone={signedIn ? 'success' : 'neutral'}>{signedIn ? '\u2713' : '\u2013'}</Badge>
      <Segmented<Theme>
        label={t('settings.theme')}
        value={theme}
        onValueChange={(value) => void settingsStore.getState().patch({ theme: value })}
        options={[
          { value: 'light', label: t('settings.theme.light') },
          { value: 'dark', label: t('settings.theme.dark') },
          { value: 'system', label: t('settings.theme.system') },
        ]}
      />
    </main>
  );
}
