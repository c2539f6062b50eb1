import { useEffect, useState, type ReactNode } from 'react';
import { Brain, GraduationCap, Languages, LogOut, Palette, Share2, Type, User } from 'lucide-react';
import { useT } from '../i18n';
import { Button, Field, SectionTitle, Segmented, Select, Switch } from '../kit';
import { toAppError } from '../shell/appError';
import { communityContribute } from '../shell/ipcClient';
import type { Settings } from '../shell/types';
import { authStore } from '../stores/authStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { settingsStore } from '../stores/settingsStore';
import { toastError, toastSuccess } from '../stores/toastStore';
import { CommitField, orNull, parseAge } from './CommitField';

const patch = (changes: Partial<Settings>) => void settingsStore.getState().patch(changes);

function useSettings(): Settings {
  return settingsStore((s) => s.settings);
}

function Card({ icon, title, children }: { icon?: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className="card">
      <SectionTitle icon={icon}>{title}</SectionTitle>
      {children}
    </section>
  );
}

function SwitchField({
  label,
  description,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  description?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <Field inline label={label} description={description}>
      {({ id, describedBy }) => (
        <Switch
          id={id}
          aria-describedby={describedBy}
          checked={checked}
          disabled={disabled}
          onCheckedChange={onChange}
        />
      )}
    </Field>
  );
}

export function AccountCard() {
  const t = useT();
  const user = authStore((s) => s.user);
  const [busy, setBusy] = useState(false);
  return (
    <Card icon={<User size={15} />} title={t('settings.account')}>
      <p className="card__hint">
        {user ? t('settings.accountSignedInAs', user.email) : t('settings.accountOffline')}
      </p>
      <p className="card__foot">{t('settings.signOutHint')}</p>
      <div className="settings__actions">
        <Button
          variant="ghost"
          icon={<LogOut size={15} />}
          loading={busy}
          onClick={() => {
            setBusy(true);
            // Signed out on this device whatever the back end says; the workspace goes away, and
            // the sign-in screen shows a failure rather than letting it pass for success.
            authStore
              .getState()
              .signOut()
              .catch(() => {});
          }}
        >
          {t('settings.signOut')}
        </Button>
      </div>
    </Card>
  );
}

export function AppearanceCard() {
  const t = useT();
  const s = useSettings();
  return (
    <Card icon={<Palette size={15} />} title={t('settings.appearance')}>
      <Field label={t('settings.theme')}>
        {() => (
          <Segmented<Settings['theme']>
            label={t('settings.theme')}
            value={s.theme}
            onValueChange={(theme) => patch({ theme })}
            options={[
              { value: 'light', label: t('settings.theme.light') },
              { value: 'dark', label: t('settings.theme.dark') },
              { value: 'system', label: t('settings.theme.system') },
            ]}
          />
        )}
      </Field>
      <Field label={t('settings.language')}>
        {({ id }) => (
          <Select<Settings['uiLanguage']>
            id={id}
            value={s.uiLanguage}
            onValueChange={(uiLanguage) => patch({ uiLanguage })}
            options={[
              { value: 'en', label: t('settings.lang.en') },
              { value: 'uz', label: t('settings.lang.uz') },
            ]}
          />
        )}
      </Field>
      <SwitchField
        label={t('settings.reduceMotion')}
        checked={s.reduceMotion}
        onChange={(reduceMotion) => patch({ reduceMotion })}
      />
    </Card>
  );
}

const AUTOSAVE_MS = [500, 1000, 2000, 4000, 6000];
const TIMEOUT_MS = [5000, 8000, 12000, 20000, 30000];
const CACHE_DAYS = [7, 30, 90, 365];
const REVIEW_SIZES = [5, 10, 15, 20];
const CEFR_LEVELS = ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'];

export function EditorCard() {
  const t = useT();
  const s = useSettings();
  const seconds = (ms: number) => ({ value: String(ms), label: t('settings.seconds', ms / 1000) });
  return (
    <Card icon={<Type size={15} />} title={t('settings.editor')}>
      <Field label={t('settings.fontSize')} hint={`${s.editorFontSize}px`}>
        {({ id }) => (
          <input
            id={id}
            type="range"
            className="input--range"
            min={13}
            max={24}
            step={1}
            value={s.editorFontSize}
            onChange={(e) => patch({ editorFontSize: Number(e.target.value) })}
          />
        )}
      </Field>
      <Field label={t('settings.lineHeight')} hint={s.editorLineHeight.toFixed(2)}>
        {({ id }) => (
          <input
            id={id}
            type="range"
            className="input--range"
            min={1.3}
            max={2.2}
            step={0.05}
            value={s.editorLineHeight}
            onChange={(e) => patch({ editorLineHeight: Number(e.target.value) })}
          />
        )}
      </Field>
      <Field label={t('settings.fontFamily')}>
        {() => (
          <Segmented<Settings['editorFontFamily']>
            size="sm"
            label={t('settings.fontFamily')}
            value={s.editorFontFamily}
            onValueChange={(editorFontFamily) => patch({ editorFontFamily })}
            options={(['sans', 'serif', 'mono'] as const).map((v) => ({
              value: v,
              label: t(`settings.font.${v}`),
            }))}
          />
        )}
      </Field>
      <Field label={t('settings.width')}>
        {() => (
          <Segmented<Settings['editorWidth']>
            size="sm"
            label={t('settings.width')}
            value={s.editorWidth}
            onValueChange={(editorWidth) => patch({ editorWidth })}
            options={(['narrow', 'comfortable', 'wide', 'full'] as const).map((v) => ({
              value: v,
              label: t(`settings.width.${v}`),
            }))}
          />
        )}
      </Field>
      <SwitchField
        label={t('settings.spellcheck')}
        description={t('settings.spellcheckHint')}
        checked={s.spellcheckEnabled}
        onChange={(spellcheckEnabled) => patch({ spellcheckEnabled })}
      />
      <SwitchField
        label={t('settings.showStats')}
        checked={s.showEditorStats}
        onChange={(showEditorStats) => patch({ showEditorStats })}
      />
      <Field label={t('settings.autosave')}>
        {({ id }) => (
          <Select
            id={id}
            value={String(s.autosaveIntervalMs)}
            onValueChange={(v) => patch({ autosaveIntervalMs: Number(v) })}
            options={AUTOSAVE_MS.map(seconds)}
          />
        )}
      </Field>
    </Card>
  );
}

function ProfileField({
  label,
  description,
  placeholder,
  value,
  inputMode,
  onCommit,
}: {
  label: string;
  description: string;
  placeholder: string;
  value: string;
  inputMode?: 'numeric';
  onCommit: (text: string) => void;
}) {
  return (
    <Field label={label} description={description}>
      {({ id, describedBy }) => (
        <CommitField
          id={id}
          aria-describedby={describedBy}
          placeholder={placeholder}
          inputMode={inputMode}
          value={value}
          onCommit={onCommit}
        />
      )}
    </Field>
  );
}

export function LearnerProfileCard() {
  const t = useT();
  const s = useSettings();
  return (
    <Card icon={<Brain size={15} />} title={t('settings.learnerProfile')}>
      <p className="card__hint">{t('settings.learnerProfileDesc')}</p>
      <ProfileField
        label={t('settings.learnerName')}
        description={t('settings.learnerNameHint')}
        placeholder={t('settings.learnerNamePlaceholder')}
        value={s.learnerName ?? ''}
        onCommit={(text) => patch({ learnerName: orNull(text) })}
      />
      <ProfileField
        label={t('settings.learnerAge')}
        description={t('settings.learnerAgeHint')}
        placeholder="19"
        inputMode="numeric"
        value={s.learnerAge === null ? '' : String(s.learnerAge)}
        onCommit={(text) => patch({ learnerAge: parseAge(text) })}
      />
      <ProfileField
        label={t('settings.learnerInterests')}
        description={t('settings.learnerInterestsHint')}
        placeholder={t('settings.learnerInterestsPlaceholder')}
        value={s.learnerInterests ?? ''}
        onCommit={(text) => patch({ learnerInterests: orNull(text) })}
      />
      <ProfileField
        label={t('settings.learnerGoal')}
        description={t('settings.learnerGoalHint')}
        placeholder={t('settings.learnerGoalPlaceholder')}
        value={s.learnerGoal ?? ''}
        onCommit={(text) => patch({ learnerGoal: orNull(text) })}
      />
    </Card>
  );
}

export function LearningCard() {
  const t = useT();
  const s = useSettings();
  const signedIn = authStore((a) => a.phase === 'authenticated');
  const groups = vocabularyStore((v) => v.groups);
  const [sharing, setSharing] = useState(false);

  useEffect(() => {
    void vocabularyStore.getState().loadGroups();
  }, []);

  const share = async () => {
    setSharing(true);
    try {
      const result = await communityContribute();
      toastSuccess(
        result.uploaded === 0
          ? t('settings.shareNothing')
          : t('settings.shareResult', result.uploaded, result.accepted, result.duplicates),
      );
    } catch (err) {
      toastError(toAppError(err), 'save');
    } finally {
      setSharing(false);
    }
  };

  return (
    <Card icon={<GraduationCap size={15} />} title={t('settings.learning')}>
      <Field label={t('settings.cefrLevel')} description={t('settings.cefrLevelHint')}>
        {({ id, describedBy }) => (
          <Select
            id={id}
            aria-describedby={describedBy}
            value={s.learnerCefrLevel}
            onValueChange={(learnerCefrLevel) => patch({ learnerCefrLevel })}
            options={CEFR_LEVELS.map((v) => ({ value: v, label: v }))}
          />
        )}
      </Field>
      <Field label={t('settings.reviewSize')} description={t('settings.reviewSizeHint')}>
        {({ id, describedBy }) => (
          <Select
            id={id}
            aria-describedby={describedBy}
            value={String(s.reviewSessionSize)}
            onValueChange={(v) => patch({ reviewSessionSize: Number(v) })}
            options={REVIEW_SIZES.map((n) => ({
              value: String(n),
              label: t('settings.reviewSizeOption', n),
            }))}
          />
        )}
      </Field>
      <SwitchField
        label={t('settings.rememberGroup')}
        description={t('settings.rememberGroupHint')}
        checked={s.rememberVocabularyGroup}
        onChange={(rememberVocabularyGroup) => patch({ rememberVocabularyGroup })}
      />
      <Field label={t('settings.activeGroup')} description={t('settings.activeGroupHint')}>
        {({ id, describedBy }) => (
          <Select
            id={id}
            aria-describedby={describedBy}
            disabled={!s.rememberVocabularyGroup}
            value={s.activeVocabularyGroupId ?? ''}
            onValueChange={(activeVocabularyGroupId) => patch({ activeVocabularyGroupId })}
            options={[
              { value: '', label: t('common.none') },
              ...groups.map((g) => ({ value: g.id, label: g.name })),
            ]}
          />
        )}
      </Field>
      <SwitchField
        label={t('settings.contributeVocab')}
        description={t('settings.contributeVocabHint')}
        checked={s.contributeVocabulary}
        onChange={(contributeVocabulary) => patch({ contributeVocabulary })}
      />
      {s.contributeVocabulary && signedIn && (
        <>
          <p className="card__foot">{t('settings.shareNowHint')}</p>
          <div className="settings__actions">
            <Button
              variant="ghost"
              icon={<Share2 size={15} />}
              loading={sharing}
              onClick={() => void share()}
            >
              {t('settings.shareNow')}
            </Button>
          </div>
        </>
      )}
    </Card>
  );
}

export function ServicesCard() {
  const t = useT();
  const s = useSettings();
  const seconds = (ms: number) => ({ value: String(ms), label: t('settings.seconds', ms / 1000) });
  return (
    <Card icon={<Languages size={15} />} title={t('settings.services')}>
      <Field label={t('settings.dictProvider')}>
        {({ id }) => (
          <Select
            id={id}
            value={s.dictionaryProvider}
            onValueChange={(dictionaryProvider) => patch({ dictionaryProvider })}
            options={[
              { value: 'freeDictionary', label: t('settings.dict.freeDictionary') },
              { value: 'wiktionary', label: t('settings.dict.wiktionary') },
            ]}
          />
        )}
      </Field>
      <Field label={t('settings.transProvider')}>
        {({ id }) => (
          <Select
            id={id}
            value={s.translationProvider}
            onValueChange={(translationProvider) => patch({ translationProvider })}
            options={[
              { value: 'myMemory', label: t('settings.trans.myMemory') },
              { value: 'googleWeb', label: t('settings.trans.googleWeb') },
            ]}
          />
        )}
      </Field>
      <Field label={t('settings.targetLang')} description={t('settings.targetLangHint')}>
        {({ id, describedBy }) => (
          <CommitField
            id={id}
            aria-describedby={describedBy}
            placeholder="uz"
            value={s.translationTargetLang}
            onCommit={(translationTargetLang) => patch({ translationTargetLang })}
          />
        )}
      </Field>
      <SwitchField
        label={t('settings.autoTranslate')}
        checked={s.autoTranslateOnDefine}
        onChange={(autoTranslateOnDefine) => patch({ autoTranslateOnDefine })}
      />
      <SwitchField
        label={t('settings.lookupOnDoubleClick')}
        description={t('settings.lookupOnDoubleClickHint')}
        checked={s.lookupOnDoubleClick}
        onChange={(lookupOnDoubleClick) => patch({ lookupOnDoubleClick })}
      />
      <Field label={t('settings.contactEmail')} description={t('settings.contactEmailHint')}>
        {({ id, describedBy }) => (
          <CommitField
            id={id}
            aria-describedby={describedBy}
            type="email"
            inputMode="email"
            placeholder="you@example.com"
            value={s.translationContactEmail}
            onCommit={(translationContactEmail) => patch({ translationContactEmail })}
          />
        )}
      </Field>
      <Field label={t('settings.geminiApiKey')} description={t('settings.geminiApiKeyHint')}>
        {({ id, describedBy }) => (
          <CommitField
            id={id}
            aria-describedby={describedBy}
            type="password"
            autoComplete="off"
            placeholder="AIza…"
            value={s.geminiApiKey ?? ''}
            onCommit={(text) => patch({ geminiApiKey: orNull(text) })}
          />
        )}
      </Field>
      <Field label={t('settings.timeout')}>
        {({ id }) => (
          <Select
            id={id}
            value={String(s.requestTimeoutMs)}
            onValueChange={(v) => patch({ requestTimeoutMs: Number(v) })}
            options={TIMEOUT_MS.map(seconds)}
          />
        )}
      </Field>
      <Field label={t('settings.cacheTtl')}>
        {({ id }) => (
          <Select
            id={id}
            value={String(s.cacheTtlDays)}
            onValueChange={(v) => patch({ cacheTtlDays: Number(v) })}
            options={CACHE_DAYS.map((n) => ({ value: String(n), label: t('settings.days', n) }))}
          />
        )}
      </Field>
    </Card>
  );
}
