import { useRef, useState } from 'preact/hooks';

export function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Plays a leaving animation (class "leaving") for `ms` before `done` runs; at once when the
// system asks for reduced motion. Later calls while leaving are ignored.
export function useLeave(done: () => void, ms: number): [boolean, () => void] {
  const [leaving, setLeaving] = useState(false);
  const started = useRef(false);
  const doneRef = useRef(done);
  doneRef.current = done;
  const leave = () => {
    if (started.current) return;
    started.current = true;
    if (reducedMotion()) {
      doneRef.current();
      return;
    }
    setLeaving(true);
    setTimeout(() => doneRef.current(), ms);
  };
  return [leaving, leave];
}
