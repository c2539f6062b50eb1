import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { DesktopShell } from './frame/DesktopShell';
import './styles/index.css';
import './frame/frame.css';
import './auth/auth.css';

const root = document.getElementById('root');
if (!root) throw new Error('#root is missing from index.html');

createRoot(root).render(
  <StrictMode>
    <DesktopShell />
  </StrictMode>,
);
