import { Suspense, lazy, type ComponentType } from 'react';
import { Users } from 'lucide-react';
import { useT } from '../i18n';
import { EmptyState, Spinner } from '../kit';
import { uiStore } from '../stores/uiStore';
import { AiCoachView } from './AiCoachView';

// The partner-call view is a module of its own; until it is part of the build its place shows
// an empty state. A glob rather than an import keeps the build working without it.
const partnerModule = import.meta.glob('./PartnerCallView.tsx');

function PartnerPending() {
  const t = useT();
  return (
    <div className="app__content-empty" data-missing-screen="nav.speakingPartner">
      <EmptyState icon={<Users size={20} />} title={t('nav.speakingPartner')} />
    </div>
  );
}

const PartnerCallView = lazy(async () => {
  const load = partnerModule['./PartnerCallView.tsx'];
  const exported = load ? ((await load()) as Record<string, unknown>).PartnerCallView : undefined;
  return {
    default: (typeof exported === 'function' ? exported : PartnerPending) as ComponentType,
  };
});

/** The speaking screen: the AI voice coach, or the partner calls. */
export function SpeakingScreen() {
  const subView = uiStore((s) => s.speakingSubView);
  if (subView === 'ai_partner') return <AiCoachView />;
  return (
    <Suspense fallback={<Spinner />}>
      <PartnerCallView />
    </Suspense>
  );
}
