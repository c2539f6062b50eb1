import { useRef, useState, type FormEvent } from 'react';
import { Button, ErrorNotice, Field, Input, Notice } from '../kit';
import { useT } from '../i18n';
import { authStore } from '../stores/authStore';
import { MIN_PASSWORD_CHARS, checkSignInForm, signInErrorKey, type AuthMode } from './signInForm';

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path
        fill="#EA4335"
        d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"
      />
      <path
        fill="#4285F4"
        d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"
      />
      <path
        fill="#FBBC05"
        d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"
      />
      <path
        fill="#34A853"
        d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"
      />
    </svg>
  );
}

export function SignInScreen() {
  const t = useT();
  const [mode, setMode] = useState<AuthMode>('signIn');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The workspace and its toasts are gone by the time a failed sign-out is known.
  const signOutError = authStore((s) => s.signOutError);
  // Guards against a second submission before the flag above has been drawn.
  const running = useRef(false);
  const busy = submitting || googleBusy;
  const signUp = mode === 'signUp';
  const title = t(signUp ? 'auth.signUpTitle' : 'auth.signInTitle');

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    const problem = checkSignInForm(mode, email, password);
    if (problem) {
      setError(t(problem.key, ...problem.args));
      return;
    }
    running.current = true;
    setSubmitting(true);
    setError(null);
    try {
      if (signUp) {
        const name = displayName.trim();
        await authStore.getState().signUp(email, password, name === '' ? undefined : name);
      } else {
        await authStore.getState().signIn(email, password);
      }
      // On success the workspace replaces this screen; the button stays busy until then.
    } catch (err) {
      running.current = false;
      setError(t(signInErrorKey(mode, err)));
      setSubmitting(false);
    }
  };

  const onGoogle = async () => {
    if (busy || running.current) return;
    running.current = true;
    setGoogleBusy(true);
    setError(null);
    try {
      await authStore.getState().signInWithGoogle();
    } catch (err) {
      running.current = false;
      setError(t(signInErrorKey('google', err)));
      setGoogleBusy(false);
    }
  };

  const switchMode = () => {
    setMode(signUp ? 'signIn' : 'signUp');
    setError(null);
  };

  return (
    <main className="auth" aria-label={title}>
      <form className="auth__card" noValidate onSubmit={(e) => void onSubmit(e)}>
        <div className="auth__brand">
          <span className="auth__mark" aria-hidden="true">
            K
          </span>
          <span className="auth__brand-name">Kepra</span>
        </div>
        <h1 className="auth__title">{title}</h1>
        <p className="auth__sub">{t(signUp ? 'auth.signUpSubtitle' : 'auth.signInSubtitle')}</p>
        {signOutError && <ErrorNotice error={signOutError} activity="save" />}
        {error && <Notice tone="error" title={error} />}
        {signUp && (
          <Field label={t('auth.displayNameLabel')} hint={t('auth.optional')}>
            {({ id }) => (
              <Input
                id={id}
                type="text"
                autoComplete="name"
                maxLength={120}
                placeholder={t('auth.displayNamePlaceholder')}
                value={displayName}
                onValueChange={setDisplayName}
                disabled={busy}
              />
            )}
          </Field>
        )}
        <Field label={t('auth.emailLabel')}>
          {({ id }) => (
            <Input
              id={id}
              type="email"
              autoComplete="email"
              inputMode="email"
              placeholder={t('auth.emailPlaceholder')}
              value={email}
              onValueChange={setEmail}
              disabled={busy}
              autoFocus
            />
          )}
        </Field>
        <Field
          label={t('auth.passwordLabel')}
          hint={signUp ? t('auth.passwordHint', MIN_PASSWORD_CHARS) : undefined}
        >
          {({ id }) => (
            <Input
              id={id}
              type="password"
              autoComplete={signUp ? 'new-password' : 'current-password'}
              placeholder={t('auth.passwordPlaceholder')}
              value={password}
              onValueChange={setPassword}
              disabled={busy}
            />
          )}
        </Field>
        <Button type="submit" variant="primary" block loading={submitting} disabled={googleBusy}>
          {t(signUp ? 'auth.signUpButton' : 'auth.signInButton')}
        </Button>
        <div className="auth__divider" role="separator">
          {t('auth.orDivider')}
        </div>
        <Button
          variant="secondary"
          block
          icon={<GoogleMark />}
          loading={googleBusy}
          disabled={submitting}
          onClick={() => void onGoogle()}
        >
          {t('auth.googleButton')}
        </Button>
        <p className="auth__switch">
          {t(signUp ? 'auth.toLoginPrompt' : 'auth.toRegisterPrompt')}{' '}
          <button type="button" className="auth__link" disabled={busy} onClick={switchMode}>
            {t(signUp ? 'auth.toLoginLink' : 'auth.toRegisterLink')}
          </button>
        </p>
      </form>
    </main>
  );
}
