import { StrictMode } from 'react';
import { DesktopShell, startShellEarly } from './frame/DesktopShell';
import { loadLanguage, rememberedLanguage, setLanguage } from './i18n';
import './styles/index.css';
import './frame/frame.css';
import './auth/auth.css';

const root = document.getElementById('root');
if (!root) throw new Error('#root is missing from index.html');

// The first paint is in the language of the last start; the stored settings confirm it later.
const language = rememberedLanguage();
await loadLanguage(language);
setLanguage(language);

// The first commands go out before React's renderer, the largest module of the start, is loaded.
// Not awaited here: the renderer's module takes React from this module's file, and a module that
// waits for the renderer would keep it from ever running.
startShellEarly();
void import('react-dom/client').then(({ createRoot }) => {
  createRoot(root).render(
    <StrictMode>
      <DesktopShell />
    </StrictMode>,
  );
});
