// The snippet editor: works on a copy of the record it is given; nothing reaches the library
// before "Save snippet".
import { Braces, CaseSensitive, Check, ClipboardPaste, Sparkles, Star, TriangleExclamationPoint } from '../icons';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Group, Snippet } from '../model';
import { withAppRules } from '../model/appRules';
import { AppList, useRunningApps } from './AppList';
import { canSaveDraft, draftChanged } from './logic';
import { Modal } from './Modal';
import { shortcutProblem } from './shortcuts';
import { FORMAT_CODES_HELP, localNow, PLACEHOLDER_HELP, placeholderProblem, previewSnippet } from './placeholders';

const KINDS: [string, string][] = [['doc', 'Document'], ['email', 'Email'], ['code', 'Code'], ['person', 'Identity']];

export interface EditorProps {
  record: Snippet;
  groups: readonly Group[];
  // The library's snippets: a snippet may put another one in its text.
  snippets: readonly Snippet[];
  onSave: (draft: Snippet) => void;
  onClose: () => void;
}

export function SnippetEditor({ record, groups, snippets, onSave, onClose }: EditorProps) {
  const [draft, setDraft] = useState<Snippet>(record);
  // The record the draft started from; unsaved edits are those that differ from it.
  const [base, setBase] = useState<Snippet>(record);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  // What to do once the user agrees to drop unsaved edits ("Discard changes?").
  const [asking, setAsking] = useState<{ then: () => void } | null>(null);
  const leaveDraft = (then: () => void) => {
    if (draftChanged(base, draftRef.current)) setAsking({ then });
    else then();
  };
  // Another record (Ctrl+N while open) replaces the draft, after asking when it holds edits. A
  // layout effect, so that text entered right after opening is never reset by a late effect.
  useLayoutEffect(() => {
    if (record === base) return;
    leaveDraft(() => {
      setBase(record);
      setDraft(record);
    });
  }, [record]);
  const requestClose = () => leaveDraft(onClose);
  const set = (patch: Partial<Snippet>) => setDraft((d) => ({ ...d, ...patch }));
  const setApps = (rules: Pick<Snippet, 'onlyInApps' | 'notInApps'>) => setDraft((d) => withAppRules(d, rules));
  const running = useRunningApps();
  const knownGroup = draft.groupId === null || groups.some((g) => g.id === draft.groupId);
  const knownKind = KINDS.some(([k]) => k === draft.kind);

  const fills = draft.placeholders === true && !draft.aiMode;
  const problem = fills ? placeholderProblem(draft, snippets) : null;
  // An empty shortcut only keeps "Save snippet" from saving; anything else refused is said.
  const shortcutRefused = draft.shortcut === '' ? null : shortcutProblem(draft.shortcut, 'The shortcut');

  const save = (event?: Event) => {
    event?.preventDefault();
    if (!canSaveDraft(draft) || problem || shortcutRefused) return;
    onSave(draft);
  };

  return (
    <>
      <Modal onClose={requestClose} labelledBy="editor-title" class="editor">
        {/* Enter in a one-line field does not submit: only "Save snippet" saves. */}
        <form onSubmit={save} class="editor-form"
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.target instanceof HTMLInputElement) e.preventDefault();
          }}>
          <header class="dialog-header">
            <h2 id="editor-title">{draft.id ? 'Edit snippet' : 'New snippet'}</h2>
            <button type="button" class="button" onClick={requestClose}>Close</button>
          </header>
          <div class="editor-grid">
            <label class="field">
              <span>Title</span>
              <input type="text" value={draft.title} onInput={(e) => set({ title: e.currentTarget.value })} />
            </label>
            <label class="field">
              <span>Shortcut</span>
              <input type="text" placeholder="/shortcut" value={draft.shortcut} spellcheck={false}
                aria-invalid={shortcutRefused ? true : undefined}
                aria-describedby={shortcutRefused ? 'shortcut-problem' : undefined}
                onInput={(e) => set({ shortcut: e.currentTarget.value })} />
              {shortcutRefused && <span id="shortcut-problem" class="field-problem" role="alert">{shortcutRefused}</span>}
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
            {!draft.aiMode && (
              <>
                <OptionSwitch on={fills} onToggle={() => set({ placeholders: !fills })}
                  icon={<Braces size={15} aria-hidden="true" />} title="Fill in placeholders"
                  hint="The date, the clipboard, the cursor's place or another snippet, filled in when expanded." />
                <OptionSwitch on={draft.matchCase === true} onToggle={() => set({ matchCase: !draft.matchCase })}
                  icon={<CaseSensitive size={15} aria-hidden="true" />} title="Match case"
                  hint="Typing the shortcut as Sig capitalises the text; SIG types it in capitals." />
              </>
            )}
            <label class="field wide">
              <span>{draft.aiMode ? 'AI instructions' : 'Expanded text'}</span>
              <textarea
                rows={11}
                value={draft.content}
                placeholder={draft.aiMode ? 'Describe what the AI should produce…' : 'Type the text this shortcut expands to…'}
                onInput={(e) => set({ content: e.currentTarget.value })}
              />
            </label>
            {!draft.aiMode && (
              <button
                type="button"
                role="switch"
                aria-checked={Boolean(draft.paste)}
                class={`ai-switch wide ${draft.paste ? 'on' : ''}`}
                onClick={() => set({ paste: !draft.paste })}
              >
                <span class="switch-track" aria-hidden="true"><span class="switch-knob" /></span>
                <span class="switch-text">
                  <span class="switch-title"><ClipboardPaste size={15} aria-hidden="true" /> Paste instead of typing</span>
                  <span class="switch-hint">
                    {draft.paste
                      ? 'Goes in through the clipboard in one piece, so line breaks never send a chat message early.'
                      : 'Typed key by key; text over the length in Typing and pasting settings is pasted.'}
                  </span>
                </span>
              </button>
            )}
            {fills && <PlaceholderPanel draft={draft} snippets={snippets} problem={problem} />}
            <fieldset class="app-rules wide">
              <legend>Applications</legend>
              <p class="app-list-hint">
                Named by program file on Windows (KeePass.exe) and by window class on Linux (KeePassXC); case does
                not matter. Where this snippet may not expand, a shorter shortcut that ends what you typed still can.
              </p>
              <AppList label="Only in" hint="When set, it expands in these applications alone."
                names={draft.onlyInApps} running={running} onChange={(onlyInApps) => setApps({ onlyInApps })} />
              <AppList label="Not in" hint="It never expands in these applications."
                names={draft.notInApps} running={running} onChange={(notInApps) => setApps({ notInApps })} />
            </fieldset>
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
      {asking && (
        <DiscardQuestion
          onKeep={() => setAsking(null)}
          onDiscard={() => {
            setAsking(null);
            // The question closes first and hands the focus back to the editor; then the editor
            // goes (or takes the new record), so the focus never falls to the page's body.
            setTimeout(asking.then, 0);
          }}
        />
      )}
    </>
  );
}

function OptionSwitch({ on, onToggle, icon, title, hint }: {
  on: boolean; onToggle: () => void; icon: preact.ComponentChild; title: string; hint: string;
}) {
  return (
    <button type="button" role="switch" aria-checked={on} class={`ai-switch ${on ? 'on' : ''}`} onClick={onToggle}>
      <span class="switch-track" aria-hidden="true"><span class="switch-knob" /></span>
      <span class="switch-text">
        <span class="switch-title">{icon} {title}</span>
        <span class="switch-hint">{hint}</span>
      </span>
    </button>
  );
}

// The preview of what the text types now, why it cannot be saved, and the placeholders to use.
function PlaceholderPanel({ draft, snippets, problem }: {
  draft: Snippet; snippets: readonly Snippet[]; problem: string | null;
}) {
  const preview = problem ? null : previewSnippet(draft, snippets, localNow());
  return (
    <section class="placeholder-panel wide" aria-label="Placeholders">
      {problem ? (
        <p class="placeholder-problem" role="alert">{problem}</p>
      ) : (
        <div class="field">
          <span>Preview</span>
          <pre class="placeholder-preview" aria-label="Preview">
            {preview!.before}
            {preview!.steps?.map((step, k) =>
              'text' in step ? step.text
                : 'key' in step ? <kbd key={k} class="preview-key" title="A key press">{step.key}</kbd>
                  : <span key={k} class="preview-pause" title="A pause">{step.delay} ms</span>)}
            {preview!.after !== '' && <span class="preview-cursor" title="The cursor ends here" />}
            {preview!.after}
          </pre>
        </div>
      )}
      <details class="placeholder-help">
        <summary>Placeholders you can use</summary>
        <dl>
          {PLACEHOLDER_HELP.map((h) => (
            <div key={h.syntax}>
              <dt><code>{h.syntax}</code></dt>
              <dd>{h.meaning}</dd>
            </div>
          ))}
        </dl>
        <p>Formats: {FORMAT_CODES_HELP}</p>
        <p>A snippet that is later deleted or moved to the trash fills in nothing.</p>
      </details>
    </section>
  );
}

function DiscardQuestion({ onKeep, onDiscard }: { onKeep: () => void; onDiscard: () => void }) {
  return (
    <Modal onClose={onKeep} role="alertdialog" labelledBy="discard-title" describedBy="discard-message" class="confirm confirm-warning">
      <div class="confirm-body">
        <div class="confirm-icon tone-warning" aria-hidden="true">
          <TriangleExclamationPoint size={22} />
        </div>
        <div class="confirm-text">
          <p class="kicker">Unsaved changes</p>
          <h2 id="discard-title">Discard changes?</h2>
          <p id="discard-message">The changes made to this snippet have not been saved.</p>
        </div>
      </div>
      <div class="dialog-footer confirm-footer">
        <button type="button" class="button" onClick={onKeep}>Keep editing</button>
        <button type="button" class="button danger" onClick={onDiscard}>Discard</button>
      </div>
    </Modal>
  );
}
