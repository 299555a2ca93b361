// Renders only the cards near the visible part of the workspace, so that libraries with thousands
// of snippets stay quick. Cards have one fixed height per layout (CSS variable --row-height on the
// list), every card keeps its place in the full list (absolute positions), and the card holding
// the keyboard focus stays rendered while scrolled away.
//
// The first display draws only the rows in view and one more; the rows above and below that a
// scroll soon shows (OVERSCAN) are added once that first screen has been drawn.
import type { ComponentChild, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Snippet } from '../model';

const OVERSCAN = 6;
const FIRST_MARGIN = 1;

export function CardList({ items, scrollRef, render }: {
  items: Snippet[];
  scrollRef: RefObject<HTMLElement>;
  render: (s: Snippet) => ComponentChild;
}) {
  const listRef = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(134);
  const [margin, setMargin] = useState(FIRST_MARGIN);
  // First guess before anything is measured: the rows a window-high list can show. The list is
  // never taller than the window, so this covers the first screen without building cards below it.
  const [range, setRange] = useState(() => ({
    start: 0,
    end: Math.ceil((typeof window === 'undefined' ? 820 : window.innerHeight) / 134) + FIRST_MARGIN,
  }));
  const [focusedId, setFocusedId] = useState<string | null>(null);

  const measure = () => {
    const list = listRef.current;
    const scroller = scrollRef.current;
    if (!list || !scroller) return;
    const height = parseFloat(getComputedStyle(list).getPropertyValue('--row-height')) || 134;
    if (height !== rowHeight) setRowHeight(height);
    const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const top = scroller.scrollTop - listTop;
    const start = Math.max(0, Math.floor(top / height) - margin);
    // A scroller taller than the window (laid out before the styles have arrived) shows no more
    // than the window does.
    const end = Math.ceil((top + Math.min(scroller.clientHeight, window.innerHeight)) / height) + margin;
    setRange((r) => (r.start === start && r.end === end ? r : { start, end }));
  };

  // The window depends only on the scroll position, the viewport and the row height, so a search
  // keystroke never forces a layout here; a shorter list clamps the scroll, which fires "scroll".
  useLayoutEffect(measure, [rowHeight, margin]);
  // After the first frame.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setMargin(OVERSCAN), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  const latestMeasure = useRef(measure);
  latestMeasure.current = measure;
  useEffect(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    const onChange = () => latestMeasure.current();
    scroller.addEventListener('scroll', onChange, { passive: true });
    window.addEventListener('resize', onChange);
    // The scroller takes its size when the styles arrive, which may be after the first drawing.
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(onChange) : null;
    resized?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', onChange);
      window.removeEventListener('resize', onChange);
      resized?.disconnect();
    };
  }, [scrollRef]);

  const indexes: number[] = [];
  const end = Math.min(items.length, range.end);
  const focusedIndex = focusedId ? items.findIndex((s) => s.id === focusedId) : -1;
  if (focusedIndex >= 0 && focusedIndex < range.start) indexes.push(focusedIndex);
  for (let i = Math.min(range.start, items.length); i < end; i++) indexes.push(i);
  if (focusedIndex >= end) indexes.push(focusedIndex);

  return (
    <div
      ref={listRef}
      class="card-list"
      role="list"
      aria-label="Snippets"
      tabIndex={-1}
      style={{ height: `${items.length * rowHeight}px` }}
      onFocusIn={(e) => {
        const item = (e.target as HTMLElement).closest<HTMLElement>('[data-id]');
        setFocusedId(item?.dataset.id ?? null);
      }}
    >
      {indexes.map((i) => (
        <div
          key={items[i].id}
          role="listitem"
          aria-setsize={items.length}
          aria-posinset={i + 1}
          data-id={items[i].id}
          class="card-slot"
          style={{ transform: `translateY(${i * rowHeight}px)` }}
        >
          {render(items[i])}
        </div>
      ))}
    </div>
  );
}
