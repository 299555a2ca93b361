// A small reader for the part of YAML that snippet files from other tools use: block mappings and
// sequences, plain, single- and double-quoted scalars, literal (|) and folded (>) block scalars,
// and one-line flow sequences of scalars ([a, "b"]). Plain scalars stay text, except true, false,
// null and ~. Anything else (anchors, aliases, tags, flow mappings, several documents, complex
// keys, tab indentation) is refused with a YamlError that names the line.

export class YamlError extends Error {
  constructor(readonly line: number, message: string) {
    super(`Line ${line}: ${message}`);
  }
}

export type YamlValue = string | boolean | null | YamlValue[] | { [key: string]: YamlValue };

interface Content {
  index: number;
  indent: number;
  text: string; // the line without its indentation
}

const isBlank = (line: string) => /^\s*(#.*)?$/.test(line);

function plainScalar(text: string): YamlValue {
  if (text === 'null' || text === '~' || text === 'Null' || text === 'NULL') return null;
  if (text === 'true' || text === 'True' || text === 'TRUE') return true;
  if (text === 'false' || text === 'False' || text === 'FALSE') return false;
  return text;
}

// Removes a trailing " # comment" from plain text.
function stripComment(text: string): string {
  const hash = text.search(/\s#/);
  return (hash < 0 ? text : text.slice(0, hash)).trimEnd();
}

const DOUBLE_ESCAPES: Record<string, string> = {
  '0': '\0', a: '\x07', b: '\b', t: '\t', '\t': '\t', n: '\n', v: '\v', f: '\f', r: '\r', e: '\x1b',
  ' ': ' ', '"': '"', '/': '/', '\\': '\\', N: '\u0085', _: '\u00a0', L: '\u2028', P: '\u2029',
};

class Parser {
  private readonly lines: string[];
  private pos = 0;

  constructor(text: string) {
    this.lines = text.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
    if (this.lines[this.lines.length - 1] === '') this.lines.pop(); // the final line break ends a line
  }

  parse(): YamlValue {
    this.skipBlank();
    if (this.pos < this.lines.length && /^---\s*(#.*)?$/.test(this.lines[this.pos])) {
      this.pos++;
    }
    const first = this.next();
    if (!first) return null;
    if (first.indent !== 0) this.fail(first.index, 'the document must start at the left margin');
    const value = this.block(0);
    const rest = this.next();
    if (rest) {
      if (/^(---|\.\.\.)(\s|$)/.test(rest.text) && rest.indent === 0) this.fail(rest.index, 'several documents in one file are not supported');
      this.fail(rest.index, 'unexpected indentation');
    }
    return value;
  }

  private fail(index: number, message: string): never {
    throw new YamlError(index + 1, message);
  }

  private skipBlank(): void {
    while (this.pos < this.lines.length && isBlank(this.lines[this.pos])) this.pos++;
  }

  // The next line with content, without consuming it.
  private next(): Content | null {
    this.skipBlank();
    if (this.pos >= this.lines.length) return null;
    const line = this.lines[this.pos];
    const indent = line.length - line.trimStart().length;
    if (/^ *\t/.test(line)) this.fail(this.pos, 'tabs cannot indent YAML');
    return { index: this.pos, indent, text: line.slice(indent) };
  }

  // A block node whose first line is the next content line, at exactly that line's indentation.
  private block(indent: number): YamlValue {
    const first = this.next()!;
    if (first.text === '-' || first.text.startsWith('- ')) return this.sequence(indent);
    // A scalar on the line below its key.
    if (this.keyOf(first.text, first.index) === null) return this.inlineValue(first.text, first.index, indent - 1);
    return this.mapping(indent);
  }

  private sequence(indent: number): YamlValue[] {
    const items: YamlValue[] = [];
    for (let line = this.next(); line && line.indent === indent; line = this.next()) {
      if (line.text !== '-' && !line.text.startsWith('- ')) break;
      const rest = line.text.slice(1);
      const gap = rest.length - rest.trimStart().length;
      if (rest.trim() === '' || rest.trimStart().startsWith('#')) {
        this.pos++;
        const inner = this.next();
        items.push(inner && inner.indent > indent ? this.block(inner.indent) : null);
        continue;
      }
      const column = indent + 1 + gap;
      const body = rest.trimStart();
      if (body.startsWith('- ') || body === '-' || this.keyOf(body, line.index) !== null) {
        // A compact nested node: read the rest of the line as if it began on a line of its own.
        this.lines[line.index] = ' '.repeat(column) + body;
        items.push(this.block(column));
      } else {
        items.push(this.inlineValue(body, line.index, indent));
      }
    }
    return items;
  }

  private mapping(indent: number): { [key: string]: YamlValue } {
    const map: { [key: string]: YamlValue } = {};
    for (let line = this.next(); line && line.indent === indent; line = this.next()) {
      if (line.text === '-' || line.text.startsWith('- ')) break;
      if (indent === 0 && /^(---|\.\.\.)(\s|$)/.test(line.text)) break;
      const entry = this.keyOf(line.text, line.index);
      if (!entry) this.fail(line.index, 'expected "key: value"');
      if (Object.prototype.hasOwnProperty.call(map, entry.key)) this.fail(line.index, `the key "${entry.key}" appears twice`);
      const rest = entry.rest.trim();
      if (rest === '' || rest.startsWith('#')) {
        this.pos++;
        const inner = this.next();
        if (inner && inner.indent > indent) map[entry.key] = this.block(inner.indent);
        else if (inner && inner.indent === indent && (inner.text === '-' || inner.text.startsWith('- '))) map[entry.key] = this.sequence(indent);
        else map[entry.key] = null;
      } else {
        map[entry.key] = this.inlineValue(rest, line.index, indent);
      }
    }
    return map;
  }

  // "key: rest" → the key and the rest; null when the text is no mapping entry.
  private keyOf(text: string, index: number): { key: string; rest: string } | null {
    if (text.startsWith('? ') || text === '?') this.fail(index, 'complex keys (?) are not supported');
    if (text.startsWith('"') || text.startsWith("'")) {
      let quoted: { value: string; end: number };
      try {
        quoted = this.quotedOnLine(text, index);
      } catch {
        return null; // a quoted value that goes on over the next lines
      }
      const { value, end } = quoted;
      const after = text.slice(end);
      const m = /^\s*:(\s|$)/.exec(after);
      return m ? { key: value, rest: after.slice(m[0].length) } : null;
    }
    const m = /:(\s|$)/.exec(text);
    if (!m) return null;
    const key = text.slice(0, m.index).trim();
    if (/^[&*!]/.test(key)) this.fail(index, 'anchors, aliases and tags are not supported');
    if (key.startsWith('[') || key.startsWith('{')) return null;
    return { key, rest: text.slice(m.index + 1) };
  }

  // A quoted key on one line.
  private quotedOnLine(text: string, index: number): { value: string; end: number } {
    const quote = text[0];
    let i = 1;
    let value = '';
    while (i < text.length) {
      const c = text[i];
      if (quote === "'" && c === "'") {
        if (text[i + 1] === "'") { value += "'"; i += 2; continue; }
        return { value, end: i + 1 };
      }
      if (quote === '"' && c === '"') return { value, end: i + 1 };
      if (quote === '"' && c === '\\') {
        const { text: escaped, length } = this.escape(text, i, index);
        value += escaped;
        i += length;
        continue;
      }
      value += c;
      i++;
    }
    this.fail(index, 'a quoted key must end on its line');
  }

  private escape(text: string, at: number, index: number): { text: string; length: number } {
    const c = text[at + 1];
    if (c === undefined) this.fail(index, 'a backslash ends the line');
    if (c in DOUBLE_ESCAPES) return { text: DOUBLE_ESCAPES[c], length: 2 };
    const width = c === 'x' ? 2 : c === 'u' ? 4 : c === 'U' ? 8 : 0;
    if (width === 0) this.fail(index, `unknown escape "\\${c}"`);
    const hex = text.slice(at + 2, at + 2 + width);
    if (!/^[0-9a-fA-F]+$/.test(hex) || hex.length !== width) this.fail(index, `bad escape "\\${c}${hex}"`);
    return { text: String.fromCodePoint(parseInt(hex, 16)), length: 2 + width };
  }

  // A value that starts on the line of its key (or its "- "); owner is the indentation of that line.
  private inlineValue(text: string, index: number, owner: number): YamlValue {
    const c = text[0];
    if (c === '&' || c === '*' || c === '!') this.fail(index, 'anchors, aliases and tags are not supported');
    if (c === '{') {
      if (/^\{\s*\}\s*(#.*)?$/.test(text)) { this.pos++; return {}; }
      this.fail(index, 'flow mappings ({...}) are not supported');
    }
    if (c === '|' || c === '>') return this.blockScalar(text, index, owner);
    if (c === '"' || c === "'") return this.quoted(text, index);
    if (c === '[') return this.flowSequence(text, index);
    if (c === '%' || c === '@' || c === '`') this.fail(index, `a plain value cannot start with "${c}"`);
    // A plain scalar; more-indented lines that follow continue it, folded with spaces.
    let value = stripComment(text);
    this.pos = index + 1;
    for (;;) {
      const save = this.pos;
      const line = this.next();
      if (!line || line.indent <= owner || this.keyOf(line.text, line.index) !== null || line.text.startsWith('- ')) {
        this.pos = save;
        break;
      }
      value += ' ' + stripComment(line.text);
      this.pos++;
    }
    return plainScalar(value);
  }

  // Single or double quoted, possibly over several lines (line breaks fold as YAML folds them).
  private quoted(text: string, index: number): string {
    const quote = text[0];
    let value = '';
    let line = index;
    let rest = text.slice(1);
    for (;;) {
      let i = 0;
      while (i < rest.length) {
        const c = rest[i];
        if (c === quote) {
          if (quote === "'" && rest[i + 1] === "'") { value += "'"; i += 2; continue; }
          const after = rest.slice(i + 1);
          if (!/^\s*(#.*)?$/.test(after)) this.fail(line, 'unexpected text after a quoted value');
          this.pos = line + 1;
          return value;
        }
        if (quote === '"' && c === '\\') {
          if (i === rest.length - 1) break; // an escaped line break: no space
          const { text: escaped, length } = this.escape(rest, i, line);
          value += escaped;
          i += length;
          continue;
        }
        value += c;
        i++;
      }
      const escapedBreak = quote === '"' && rest.endsWith('\\') && i === rest.length - 1;
      if (!escapedBreak) value = value.replace(/[ \t]+$/, '');
      // Continue on the next lines: empty lines become line breaks, otherwise one space.
      let empties = 0;
      line++;
      while (line < this.lines.length && this.lines[line].trim() === '') { empties++; line++; }
      if (line >= this.lines.length) this.fail(index, 'a quoted value is never closed');
      if (!escapedBreak) value += empties > 0 ? '\n'.repeat(empties) : ' ';
      rest = this.lines[line].trimStart();
    }
  }

  private flowSequence(text: string, index: number): YamlValue[] {
    const items: YamlValue[] = [];
    let i = 1;
    const skip = () => { while (text[i] === ' ' || text[i] === '\t') i++; };
    skip();
    if (text[i] === ']') {
      i++;
    } else {
      for (;;) {
        skip();
        const c = text[i];
        if (c === undefined) this.fail(index, 'a flow sequence ([...]) must end on its line');
        if (c === '[' || c === '{') this.fail(index, 'nested flow collections are not supported');
        if (c === '&' || c === '*' || c === '!') this.fail(index, 'anchors, aliases and tags are not supported');
        if (c === '"' || c === "'") {
          const { value, end } = this.quotedOnLine(text.slice(i), index);
          items.push(value);
          i += end;
        } else {
          const m = /^[^,\]]*/.exec(text.slice(i))!;
          items.push(plainScalar(m[0].trim()));
          i += m[0].length;
        }
        skip();
        if (text[i] === ',') { i++; continue; }
        if (text[i] === ']') { i++; break; }
        this.fail(index, 'expected "," or "]" in a flow sequence');
      }
    }
    if (!/^\s*(#.*)?$/.test(text.slice(i))) this.fail(index, 'unexpected text after a flow sequence');
    this.pos = index + 1;
    return items;
  }

  private blockScalar(header: string, index: number, owner: number): string {
    const m = /^([|>])([1-9])?([+-])?([1-9])?\s*(#.*)?$/.exec(header);
    if (!m || (m[2] && m[4])) this.fail(index, `bad block scalar header "${header}"`);
    const folded = m[1] === '>';
    const chomp = m[3] ?? '';
    const explicit = m[2] ?? m[4];
    let indent = explicit ? owner + Number(explicit) : 0;
    const body: string[] = [];
    let line = index + 1;
    for (; line < this.lines.length; line++) {
      const raw = this.lines[line];
      if (raw.trim() === '') { body.push(''); continue; }
      const own = raw.length - raw.trimStart().length;
      if (indent === 0) {
        if (own <= owner) break;
        indent = own;
      }
      if (own < indent) break;
      body.push(raw.slice(indent));
    }
    this.pos = line;
    let trailing = 0;
    while (body.length > 0 && body[body.length - 1] === '') { body.pop(); trailing++; }
    let text = folded ? fold(body) : body.join('\n');
    if (chomp === '+') text += (body.length ? '\n' : '') + '\n'.repeat(trailing);
    else if (chomp === '' && body.length) text += '\n';
    return text;
  }
}

// Folded block scalar lines: text lines join with a space, empty lines give line breaks, and the
// breaks around more-indented lines are kept.
function fold(lines: string[]): string {
  let out = '';
  let empties = 0;
  let prev: 'none' | 'text' | 'more' = 'none';
  for (const line of lines) {
    if (line === '') { empties++; continue; }
    const more = line[0] === ' ' || line[0] === '\t';
    if (prev === 'none') out += '\n'.repeat(empties);
    else if (prev === 'text' && !more) out += empties === 0 ? ' ' : '\n'.repeat(empties);
    else out += '\n'.repeat(empties + 1);
    out += line;
    prev = more ? 'more' : 'text';
    empties = 0;
  }
  return out;
}

export function parseYaml(text: string): YamlValue {
  return new Parser(text).parse();
}
