// The counters over the whole library and the storage status under the command row.
import { Shield } from '../icons';
import type { Counts } from './logic';

export function Summary({ counts, groups, encrypted }: { counts: Counts; groups: number; encrypted: boolean }) {
  return (
    <>
      <div class="counters">
        <div class="tile"><strong>{counts.active}</strong><span>active snippets</span></div>
        <div class="tile"><strong>{groups}</strong><span>groups</span></div>
        <div class="tile"><strong>{counts.favorites}</strong><span>favorites</span></div>
        <div class="tile"><strong>{counts.trash}</strong><span>in trash</span></div>
      </div>
      <div class="storage-status">
        <Shield size={16} aria-hidden="true" />
        <span>Local-only storage</span>
        <span class="badge">{encrypted ? 'Encrypted' : 'Device protected'}</span>
      </div>
    </>
  );
}
