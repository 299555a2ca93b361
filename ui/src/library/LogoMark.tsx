// The program's logo is served beside the page; a drawn mark stands in where it is missing (for
// example a development server without the app's assets).
import { useState } from 'preact/hooks';

export function LogoMark({ size = 50 }: { size?: number }) {
  const [failed, setFailed] = useState(false);
  if (!failed) {
    return <img class="logo-mark" src="./logo.png" width={size} height={size} alt="" onError={() => setFailed(true)} />;
  }
  return (
    <svg class="logo-mark" width={size} height={size} viewBox="0 0 50 50" aria-hidden="true">
      <rect x="1" y="1" width="48" height="48" rx="11" class="logo-bg" />
      <path d="M17 36V14h9.5a7 7 0 0 1 0 14H17" class="logo-stroke" fill="none" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" />
      <circle cx="33.5" cy="35" r="2.6" class="logo-dot" />
    </svg>
  );
}
