// The card screens shown instead of the library window: loading, and the lock screen's place.
import type { ComponentChildren } from 'preact';
import { ShieldCheck } from 'lucide-preact';
import type { ActionSlotProps } from './slots';

export function CardScreen({ title, line, children, busy }: { title: string; line: string; children?: ComponentChildren; busy?: boolean }) {
  return (
    <div class="screen-backdrop" aria-busy={busy ? 'true' : undefined}>
      <section class="screen-card" aria-labelledby="screen-title">
        <div class="brand-rule" aria-hidden="true" />
        <div class="screen-head">
          <div class="screen-icon" aria-hidden="true"><ShieldCheck size={22} /></div>
          <div>
            <h1 id="screen-title">{title}</h1>
            <p>{line}</p>
          </div>
        </div>
        {children}
      </section>
    </div>
  );
}

export function LoadingScreen() {
  return <CardScreen title="Pravel" line="Loading files from AppData..." busy />;
}

// Replaced by the passcode lock screen.
export function LockScreen(_props: ActionSlotProps) {
  return <CardScreen title="Pravel" line="Unlock the encrypted local library." />;
}
