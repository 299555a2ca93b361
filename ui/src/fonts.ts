// Which typefaces the page names. WebKitGTK, the engine of the Linux window, asks fontconfig for
// every family of a font list on its first style pass, and a family the system lacks (Segoe UI,
// -apple-system, Roboto, SFMono-Regular, Menlo) or system-ui costs it about a tenth of a second
// each: together they made the window's first display take twice as long. There the page uses
// the generic families, which fontconfig resolves to the desktop's own default faces at once.
// Every other engine keeps the system font list (Segoe UI in WebView2).
export type FontSet = 'system' | 'generic';

export function fontSetFor(userAgent: string): FontSet {
  const webkitGtk = /\bAppleWebKit\//.test(userAgent) && /\b(X11|Linux)\b/.test(userAgent) &&
    !/\b(Chrome|Chromium|HeadlessChrome|Edg|Android)\b/.test(userAgent);
  return webkitGtk ? 'generic' : 'system';
}

// Before the first drawing: the style sheet picks the fonts by this attribute.
export function applyFontSet(root: HTMLElement = document.documentElement): void {
  root.dataset.fonts = fontSetFor(navigator.userAgent);
}
