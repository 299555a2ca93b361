// The page's icons: Lucide's drawings, drawn by a lean component. Lucide's own component works out
// its attributes anew for every icon it draws (about seventy on the library's first screen) and
// sets nine of them on each <svg> and the shapes one by one; here each icon's shapes become one
// markup text the first time it is drawn, the <svg> takes them in one step, and the stroke and
// fill come from the style sheet's `.icon` rule.
import {
  Bot as BotSvg,
  Braces as BracesSvg,
  CaseSensitive as CaseSensitiveSvg,
  Check as CheckSvg,
  CircleCheck as CircleCheckSvg,
  ClipboardPaste as ClipboardPasteSvg,
  Code as CodeSvg,
  Copy as CopySvg,
  CopyPlus as CopyPlusSvg,
  Download as DownloadSvg,
  FileText as FileTextSvg,
  Folder as FolderSvg,
  FolderPlus as FolderPlusSvg,
  Grid2x2 as Grid2x2Svg,
  Import as ImportSvg,
  Lock as LockSvg,
  LockOpen as LockOpenSvg,
  Mail as MailSvg,
  Moon as MoonSvg,
  Pen as PenSvg,
  Plus as PlusSvg,
  RotateCcw as RotateCcwSvg,
  Search as SearchSvg,
  Shield as ShieldSvg,
  ShieldCheck as ShieldCheckSvg,
  Sparkles as SparklesSvg,
  Star as StarSvg,
  Sun as SunSvg,
  Trash as TrashSvg,
  Trash2 as Trash2Svg,
  TriangleAlert as TriangleAlertSvg,
  TriangleExclamationPoint as TriangleExclamationPointSvg,
  User as UserSvg,
  X as XSvg,
  type LucideIcon,
} from 'lucide-preact';
import type { JSX, VNode } from 'preact';

export interface IconProps {
  size?: number;
  // 'currentColor' fills the shapes (a marked favourite's star); 'none' or nothing leaves them open.
  fill?: string;
  class?: string;
  'aria-hidden'?: boolean | 'true' | 'false';
}

export type Icon = ((props: IconProps) => JSX.Element) & { shapes: () => string | null };

type Shape = [tag: string, attributes: Record<string, unknown>, children?: Shape[]];

const escapeAttribute = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

export function shapeMarkup(shapes: readonly Shape[]): string {
  return shapes.map(([tag, attributes, children]) => {
    let markup = `<${tag}`;
    for (const [name, value] of Object.entries(attributes)) {
      if (name !== 'key' && value !== undefined && value !== null) markup += ` ${name}="${escapeAttribute(String(value))}"`;
    }
    return `${markup}>${children ? shapeMarkup(children) : ''}</${tag}>`;
  }).join('');
}

// The shapes of a Lucide icon: its component hands them to Lucide's drawing component as
// `icon.node`. Null when this version of Lucide does not (the icon is then drawn by Lucide).
export function lucideShapes(Svg: LucideIcon): string | null {
  const element = (Svg as unknown as (props: object) => VNode<{ icon?: { node?: unknown; size?: unknown } }>)({});
  const icon = element?.props?.icon;
  if (!icon || !Array.isArray(icon.node) || icon.node.length === 0 || (icon.size ?? 24) !== 24) return null;
  return shapeMarkup(icon.node as Shape[]);
}

function leanIcon(Svg: LucideIcon): Icon {
  let shapes: string | null | undefined;
  const made = () => (shapes === undefined ? (shapes = lucideShapes(Svg)) : shapes);
  const LeanIcon = ({ size = 24, fill, class: extra, 'aria-hidden': hidden = true }: IconProps) => {
    const markup = made();
    if (markup === null) return <Svg size={size} fill={fill} class={extra} aria-hidden={hidden} />;
    const filled = fill === 'currentColor';
    return (
      <svg
        class={`icon${filled ? ' filled' : ''}${extra ? ` ${extra}` : ''}`}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        aria-hidden={hidden}
        dangerouslySetInnerHTML={{ __html: markup }}
      />
    );
  };
  return Object.assign(LeanIcon, { shapes: made });
}

export const Bot = leanIcon(BotSvg);
export const Braces = leanIcon(BracesSvg);
export const CaseSensitive = leanIcon(CaseSensitiveSvg);
export const Check = leanIcon(CheckSvg);
export const CircleCheck = leanIcon(CircleCheckSvg);
export const ClipboardPaste = leanIcon(ClipboardPasteSvg);
export const Code = leanIcon(CodeSvg);
export const Copy = leanIcon(CopySvg);
export const CopyPlus = leanIcon(CopyPlusSvg);
export const Download = leanIcon(DownloadSvg);
export const FileText = leanIcon(FileTextSvg);
export const Folder = leanIcon(FolderSvg);
export const FolderPlus = leanIcon(FolderPlusSvg);
export const Grid2x2 = leanIcon(Grid2x2Svg);
export const Import = leanIcon(ImportSvg);
export const Lock = leanIcon(LockSvg);
export const LockOpen = leanIcon(LockOpenSvg);
export const Mail = leanIcon(MailSvg);
export const Moon = leanIcon(MoonSvg);
export const Pen = leanIcon(PenSvg);
export const Plus = leanIcon(PlusSvg);
export const RotateCcw = leanIcon(RotateCcwSvg);
export const Search = leanIcon(SearchSvg);
export const Shield = leanIcon(ShieldSvg);
export const ShieldCheck = leanIcon(ShieldCheckSvg);
export const Sparkles = leanIcon(SparklesSvg);
export const Star = leanIcon(StarSvg);
export const Sun = leanIcon(SunSvg);
export const Trash = leanIcon(TrashSvg);
export const Trash2 = leanIcon(Trash2Svg);
export const TriangleAlert = leanIcon(TriangleAlertSvg);
export const TriangleExclamationPoint = leanIcon(TriangleExclamationPointSvg);
export const User = leanIcon(UserSvg);
export const X = leanIcon(XSvg);
