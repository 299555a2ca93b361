// The card screen shown instead of the library window while the app data loads.
import type { ComponentChildren } from 'preact';
import { ShieldCheck } from '../icons';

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
