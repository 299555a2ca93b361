// The library window's sidebar: the mark, the views with their counts, and the groups.
import type { ComponentChild } from 'preact';
import { Folder, FolderPlus, Grid2x2, Plus, Star, Trash } from '../icons';
import { useState } from 'preact/hooks';
import type { Group } from '../model';
import type { Counts, GroupFilter, View } from './logic';
import { LogoMark } from './LogoMark';

export interface SidebarProps {
  groups: Group[];
  counts: Counts;
  view: View;
  groupFilter: GroupFilter;
  // Shows a view, and with "active" the given group filter.
  show: (view: View, groupFilter?: GroupFilter) => void;
  // Adds a group with the name typed; true when one was added (the field is then emptied).
  addGroup: (name: string) => boolean;
  askRemoveGroup: (group: Group) => void;
}

function NavButton({ label, icon, count, active, onClick }: {
  label: string;
  icon: ComponentChild;
  count: number;
  active: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" class={`nav-item ${active ? 'active' : ''}`} aria-current={active ? 'true' : undefined} onClick={onClick}>
      {icon}
      <span class="nav-label">{label}</span>
      <span class="nav-count">{count}</span>
    </button>
  );
}

export function Sidebar({ groups, counts, view, groupFilter, show, addGroup, askRemoveGroup }: SidebarProps) {
  const [groupName, setGroupName] = useState('');
  const add = () => {
    if (addGroup(groupName)) setGroupName('');
  };
  return (
    <aside class="sidebar">
      <div class="mark">
        <LogoMark />
        <div>
          <h1 class="mark-title">Pravel</h1>
          <p class="mark-sub">Local text vault</p>
        </div>
      </div>
      <nav aria-label="Library" class="nav">
        <NavButton label="All snippets" icon={<Grid2x2 size={17} aria-hidden="true" />} count={counts.active}
          active={view === 'active' && groupFilter === 'all'} onClick={() => show('active', 'all')} />
        <NavButton label="Favorites" icon={<Star size={17} aria-hidden="true" />} count={counts.favorites}
          active={view === 'favorites'} onClick={() => show('favorites')} />
        <NavButton label="Trash" icon={<Trash size={17} aria-hidden="true" />} count={counts.trash}
          active={view === 'trash'} onClick={() => show('trash')} />
      </nav>
      <div class="groups-heading">
        <h2>Groups</h2>
        <FolderPlus size={16} aria-hidden="true" />
      </div>
      <div class="group-form">
        <input
          type="text"
          placeholder="New group"
          aria-label="New group name"
          value={groupName}
          onInput={(e) => setGroupName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" class="icon-button framed" aria-label="Add group" onClick={add}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      <ul class="group-list" aria-label="Groups">
        <li>
          <NavButton label="Ungrouped" icon={<Folder size={16} aria-hidden="true" />} count={counts.ungrouped}
            active={view === 'active' && groupFilter === 'ungrouped'} onClick={() => show('active', 'ungrouped')} />
        </li>
        {groups.map((g) => (
          <li key={g.id} class="group-row">
            <NavButton label={g.name} icon={<Folder size={16} aria-hidden="true" />} count={counts.byGroup.get(g.id) ?? 0}
              active={view === 'active' && groupFilter === g.id} onClick={() => show('active', g.id)} />
            <button type="button" class="icon-button small" aria-label={`Remove ${g.name}`} onClick={() => askRemoveGroup(g)}>
              <Trash size={14} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}
