// The library window's list: one card per visible snippet, or the empty state.
import { Code, Copy, CopyPlus, FileText, Mail, Pen, Plus, RotateCcw, Shield, Star, Trash, User } from '../icons';
import type { RefObject } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useState } from 'preact/hooks';
import type { Snippet } from '../model';
import { CardList } from './CardList';
import { relativeTime, settleDateForm } from './logic';

export function KindIcon({ kind }: { kind: string }) {
  const props = { size: 18, 'aria-hidden': true } as const;
  if (kind === 'email') return <Mail {...props} />;
  if (kind === 'code') return <Code {...props} />;
  if (kind === 'person') return <User {...props} />;
  return <FileText {...props} />;
}

export interface CardActions {
  toggleFavorite: (s: Snippet) => void;
  copy: (s: Snippet) => void;
  edit: (s: Snippet) => void;
  duplicate: (s: Snippet) => void;
  trash: (s: Snippet) => void;
  restore: (s: Snippet) => void;
  remove: (s: Snippet) => void;
}

export interface SnippetListProps {
  items: Snippet[];
  trashView: boolean;
  groupNames: Map<string, string>;
  actions: CardActions;
  openNewSnippet: () => void;
  scrollRef: RefObject<HTMLElement>;
}

// The first screen's dates may be written in a quick form of the user's language; once it has been
// drawn the engine's formatter takes over (see settleDateForm), and the cards are drawn again when
// it writes dates otherwise.
function useSettledDates(): number {
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        if (settleDateForm()) setSettled((n) => n + 1);
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return settled;
}

export function SnippetList({ items, trashView, groupNames, actions, openNewSnippet, scrollRef }: SnippetListProps) {
  const dates = useSettledDates();
  if (items.length === 0) {
    return trashView ? (
      <div class="empty-state">
        <Trash size={28} aria-hidden="true" />
        <h3>Trash is empty</h3>
        <p>Deleted snippets will appear here until you restore or clear them.</p>
      </div>
    ) : (
      <div class="empty-state">
        <Shield size={28} aria-hidden="true" />
        <h3>No snippets found</h3>
        <p>Create a snippet or adjust the current search and filters.</p>
        <button type="button" class="button primary" onClick={openNewSnippet}>
          <Plus size={16} aria-hidden="true" />
          New snippet
        </button>
      </div>
    );
  }
  return (
    <CardList
      items={items}
      scrollRef={scrollRef}
      render={(s) => (
        <SnippetCard
          snippet={s}
          trashView={trashView}
          groupName={s.groupId ? groupNames.get(s.groupId) : undefined}
          actions={actions}
          dates={dates}
        />
      )}
    />
  );
}

// Drawn again only when its snippet, the view, its group name or the date form changes (`dates`
// counts the changes); the relative time is worked out when the card is drawn.
const SnippetCard = memo(function SnippetCard({ snippet: s, trashView, groupName, actions }: {
  snippet: Snippet;
  trashView: boolean;
  groupName: string | undefined;
  actions: CardActions;
  dates: number;
}) {
  return (
    <article class="card" aria-label={s.title}>
      <button
        type="button"
        class={`icon-button star ${s.favorite ? 'on' : ''}`}
        aria-label={s.favorite ? 'Remove favorite' : 'Mark favorite'}
        aria-pressed={s.favorite}
        onClick={() => actions.toggleFavorite(s)}
      >
        <Star size={18} aria-hidden="true" fill={s.favorite ? 'currentColor' : 'none'} />
      </button>
      <div class="kind-icon"><KindIcon kind={s.kind} /></div>
      <div class="card-main">
        <div class="card-title-row">
          <h3 class="card-title">{s.title}</h3>
          {s.shortcut ? <code class="chip">{s.shortcut}</code> : <span class="chip muted">no shortcut</span>}
          {s.aiMode && <span class="chip ai">AI</span>}
        </div>
        <p class="card-content">{s.content}</p>
        <p class="card-meta">
          <span>{groupName ?? 'Ungrouped'}</span>
          <span>Updated {relativeTime(s.updatedAt)}</span>
        </p>
      </div>
      <div class="card-actions">
        {trashView ? (
          <>
            <button type="button" class="button" onClick={() => actions.restore(s)}>
              <RotateCcw size={15} aria-hidden="true" />
              Restore
            </button>
            <button type="button" class="button danger" onClick={() => actions.remove(s)}>
              <Trash size={15} aria-hidden="true" />
              Delete
            </button>
          </>
        ) : (
          <>
            <button type="button" class="button" onClick={() => actions.copy(s)}>
              <Copy size={15} aria-hidden="true" />
              Copy
            </button>
            <button type="button" class="icon-button" aria-label="Edit snippet" title="Edit snippet" onClick={() => actions.edit(s)}>
              <Pen size={15} aria-hidden="true" />
            </button>
            <button type="button" class="icon-button" aria-label="Duplicate snippet" title="Duplicate snippet" onClick={() => actions.duplicate(s)}>
              <CopyPlus size={15} aria-hidden="true" />
            </button>
            <button type="button" class="icon-button" aria-label="Move snippet to trash" title="Move snippet to trash" onClick={() => actions.trash(s)}>
              <Trash size={15} aria-hidden="true" />
            </button>
          </>
        )}
      </div>
    </article>
  );
});
