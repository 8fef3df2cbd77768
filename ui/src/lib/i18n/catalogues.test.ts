import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";

// Every catalogue file, English included.
const files = import.meta.glob<{ default: Record<string, string> }>("../../locales/*.json", { eager: true });
const catalogues = Object.entries(files).map(([path, mod]) => [path.match(/(\w+)\.json$/)![1], mod.default] as const);

interface Node {
  type: number;
  value?: string;
  children?: Node[];
  options?: Record<string, { value: Node[] }>;
}
// The argument names and tags a message uses.
function shape(message: string, locale: string): string[] {
  const out = new Set<string>();
  const walk = (nodes: Node[]) => {
    for (const n of nodes) {
      if (n.type === 8) out.add(`<${n.value}>`);
      else if (n.type !== 0 && n.type !== 7 && n.value) out.add(n.value);
      if (n.children) walk(n.children);
      for (const o of Object.values(n.options ?? {})) walk(o.value);
    }
  };
  walk(new IntlMessageFormat(message, locale).getAst() as Node[]);
  return [...out].sort();
}

describe("catalogues", () => {
  const en = english as Record<string, string>;

  it.each(catalogues)("%s: keys follow the naming rule and every message parses", (locale, catalogue) => {
    for (const [key, message] of Object.entries(catalogue)) {
      expect(key, key).toMatch(/^[a-z][A-Za-z]*(\.[A-Za-z0-9_]+){1,3}$/);
      expect(key.length, key).toBeLessThanOrEqual(58);
      expect(() => shape(message, locale), key).not.toThrow();
    }
  });

  it.each(catalogues.filter(([l]) => l !== "en"))("%s: only English keys, with English's arguments and tags", (locale, catalogue) => {
    for (const [key, message] of Object.entries(catalogue)) {
      expect(en[key], `${locale} has ${key}, English does not`).toBeTypeOf("string");
      expect(shape(message, locale), key).toEqual(shape(en[key], "en"));
    }
  });
});

// Keys the interface spells out in its sources, in tables or calls: a misspelt one would show the bare key.
const sources = import.meta.glob<string>(["../../**/*.ts", "../../**/*.svelte", "!../../**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("keys in the interface's sources", () => {
  const en = english as Record<string, string>;
  const families = new Set(Object.keys(en).map((k) => k.split(".")[0]));

  it("every quoted key of a catalogue family is in English", () => {
    const missing: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/["'`]([a-z][A-Za-z]*(?:\.[A-Za-z0-9_]+){1,3})["'`]/g)) {
        if (families.has(m[1].split(".")[0]) && !(m[1] in en)) missing.push(`${m[1]} (${path})`);
      }
    }
    expect(missing).toEqual([]);
  });
});
