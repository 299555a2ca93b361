// The snippet editor: works on a copy of the record it is given; nothing reaches the library
// before "Save snippet".
import { Check, Sparkles, Star } from 'lucide-preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import type { Group, Snippet } from '../model';
import { canSaveDraft } from './logic';
import { Modal } from './Modal';

const KINDS: [string, string][] = [['doc', 'Document'], ['email', 'Email'], ['code', 'Code'], ['person', 'Identity']];

export interface EditorProps {
  record: Snippet;
  groups: readonly Group[];
  onSave: (draft: Snippet) => void;
  onClose: () => void;
}

export function SnippetEditor({ record, groups, onSave, onClose }: EditorProps) {
  const [draft, setDraft] = useState<Snippet>(record);
  // A layout effect: a passive one runs only after the first frame, and its reset of the draft
  // wiped out whatever was entered into the just-opened editor before then.
  useLayoutEffect(() => setDraft(record), [record]);
  const set = (patch: Partial<Snippet>) => setDraft((d) => ({ ...d, ...patch }));
  const knownGroup = draft.groupId === null || groups.some((g) => g.id === draft.groupId);
  const knownKind = KINDS.some(([k]) => k === draft.kind);

  const save = (event?: Event) => {
    event?.preventDefault();
    if (!canSaveDraft(draft)) return;
    onSave(draft);
  };

  return (
    <Modal onClose={onClose} labelledBy="editor-title" class="editor">
      <form onSubmit={save} class="editor-form">
        <header class="dialog-header">
          <h2 id="editor-title">{draft.id ? 'Edit snippet' : 'New snippet'}</h2>
          <button type="button" class="button" onClick={onClose}>Close</button>
        </header>
        <div class="editor-grid">
          <label class="field">
            <span>Title</span>
            <input type="text" value={draft.title} onInput={(e) => set({ title: e.currentTarget.value })} />
          </label>
          <label class="field">
            <span>Shortcut</span>
            <input type="text" placeholder="/shortcut" value={draft.shortcut} spellcheck={false}
              onInput={(e) => set({ shortcut: e.currentTarget.value })} />
          </label>
          <label class="field">
            <span>Group</span>
            <select value={draft.groupId ?? ''} onChange={(e) => set({ groupId: e.currentTarget.value || null })}>
              <option value="">Ungrouped</option>
              {groups.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
              {!knownGroup && <option value={draft.groupId!}>Unknown group</option>}
            </select>
          </label>
          <label class="field">
            <span>Type</span>
            <select value={draft.kind} onChange={(e) => set({ kind: e.currentTarget.value })}>
              {KINDS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
              {!knownKind && <option value={draft.kind}>{`Other (${draft.kind})`}</option>}
            </select>
          </label>
          <button
            type="button"
            role="switch"
            aria-checked={draft.aiMode}
            class={`ai-switch wide ${draft.aiMode ? 'on' : ''}`}
            onClick={() => set({ aiMode: !draft.aiMode })}
          >
            <span class="switch-track" aria-hidden="true"><span class="switch-knob" /></span>
            <span class="switch-text">
              <span class="switch-title"><Sparkles size={15} aria-hidden="true" /> AI mode</span>
              <span class="switch-hint">
                {draft.aiMode
                  ? 'Runs your instructions through the selected AI model when expanded.'
                  : 'Expands instantly to fixed text — no AI involved.'}
              </span>
            </span>
          </button>
          <label class="field wide">
            <span>{draft.aiMode ? 'AI instructions' : 'Expanded text'}</span>
            <textarea
              rows={11}
              value={draft.content}
              placeholder={draft.aiMode ? 'Describe what the AI should produce…' : 'Type the text this shortcut expands to…'}
              onInput={(e) => set({ content: e.currentTarget.value })}
            />
          </label>
        </div>
        <footer class="dialog-footer editor-footer">
          <button
            type="button"
            class={`button favorite-toggle ${draft.favorite ? 'on' : ''}`}
            aria-pressed={draft.favorite}
            aria-label={draft.favorite ? 'Remove favorite' : 'Make favorite'}
            onClick={() => set({ favorite: !draft.favorite })}
          >
            <Star size={16} aria-hidden="true" fill={draft.favorite ? 'currentColor' : 'none'} />
            Favorite
          </button>
          <button type="submit" class="button primary">
            <Check size={16} aria-hidden="true" />
            Save snippet
          </button>
        </footer>
      </form>
    </Modal>
  );
}
