// Reads YAML 1.2 (what Espanso's match files are written in) with js-yaml, within bounds that
// keep a hostile file harmless: nesting is bounded, and so are aliases (js-yaml shares an
// aliased node rather than copying it, and the importers never walk the tree deeper than a
// match entry, so aliases cannot multiply the work). Scalars stay text as written except null
// and true/false: a replacement "1e3" or "0x10" is not turned into a number. Mapping keys such
// as __proto__ become own properties, never a prototype.
import { boolCoreTag, FAILSAFE_SCHEMA, load, nullCoreTag, YAMLException } from 'js-yaml';

export type YamlValue = string | boolean | null | YamlValue[] | { [key: string]: YamlValue };

export class YamlError extends Error {}

export const YAML_MAX_DEPTH = 64;
export const YAML_MAX_ALIASES = 10000;

const SCHEMA = FAILSAFE_SCHEMA.withTags(nullCoreTag, boolCoreTag);

// js-yaml's reasons, with our bounds said in words.
function readable(reason: string): string {
  if (reason.startsWith('nesting exceeded')) return `it nests deeper than ${YAML_MAX_DEPTH} levels`;
  if (reason.startsWith('aliases exceeded')) return `it has more than ${YAML_MAX_ALIASES} aliases (*name)`;
  if (reason.startsWith('expected a single document')) return 'it holds more than one document (---)';
  return reason;
}

// Throws YamlError with a message for the user (the line, then what is wrong there).
export function parseYaml(source: string): YamlValue {
  // A file of nothing but comments is an empty document (js-yaml refuses one).
  if (source.split('\n').every((line) => /^\s*(#.*)?$/.test(line))) return null;
  try {
    return (load(source, { schema: SCHEMA, maxDepth: YAML_MAX_DEPTH, maxAliases: YAML_MAX_ALIASES }) ?? null) as YamlValue;
  } catch (error) {
    if (error instanceof YAMLException) {
      const line = error.mark ? `Line ${error.mark.line + 1}: ` : '';
      throw new YamlError(line + readable(error.reason));
    }
    if (error instanceof RangeError) throw new YamlError('it nests too deeply to be read');
    throw error;
  }
}
