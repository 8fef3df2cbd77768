// The interface language: the chosen and matched language, its catalogue,
// the translation functions with their fallbacks, and the formatters of
// numbers, lists, dates and country names in that language.
import { IntlMessageFormat } from "intl-messageformat";
import english from "../../locales/en.json";
import { COUNTRY_CODES } from "./countries";
import { storage_get, storage_set } from "../stores/page-storage";

export const LANGUAGES = ["en", "de", "fr", "es", "it", "nl", "pl", "pt", "ja", "zh"] as const;
export type Language = (typeof LANGUAGES)[number];
export type Choice = "auto" | Language;
export type Catalog = Record<string, string>;

export const LOCALE_KEY = "zembrane.locale";
const ENGLISH = english as Catalog;

// Every other language is a file of its own, loaded only when chosen.
const loaders = import.meta.glob<{ default: Catalog }>(["../../locales/*.json", "!../../locales/en.json"]);
export async function load_catalog(code: Language): Promise<Catalog> {
  if (code === "en") return ENGLISH;
  const load = loaders[`../../locales/${code}.json`];
  if (!load) throw new Error(`no catalogue for ${code}`);
  return (await load()).default;
}

class LanguageState {
  locale: Language = $state("en");
  choice: Choice = $state("auto");
  catalog: Catalog = $state.raw(ENGLISH);
  // Counts language changes, so that tables built for one language are built
  // again for the next.
  generation = $state(0);
}
export const language = new LanguageState();

export const current_locale = () => language.locale;
export const current_choice = () => language.choice;

export function read_choice(stored: string | null): Choice {
  return stored === "auto" || (LANGUAGES as readonly string[]).includes(stored ?? "") ? (stored as Choice) : "auto";
}

// The first candidate that names one of the languages decides: the whole
// code, then its part before "-", then a language whose own base matches.
export function match_language(candidates: readonly string[]): Language {
  for (const raw of candidates) {
    const c = raw.toLowerCase();
    const base = c.split("-")[0];
    const found =
      LANGUAGES.find((l) => l === c) ?? LANGUAGES.find((l) => l === base) ?? LANGUAGES.find((l) => l.split("-")[0] === c);
    if (found) return found;
  }
  return "en";
}

function browser_languages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [];
}

function stored_choice(): Choice {
  return read_choice(storage_get(LOCALE_KEY));
}

export async function set_language(choice: Choice, preferred: readonly string[] = browser_languages()): Promise<void> {
  const wanted = match_language(choice === "auto" ? preferred : [choice]);
  let catalog: Catalog;
  let locale: Language;
  try {
    catalog = await load_catalog(wanted);
    locale = wanted;
  } catch {
    catalog = ENGLISH;
    locale = "en";
  }
  language.catalog = catalog;
  language.locale = locale;
  language.choice = choice;
  language.generation++;
  if (typeof document !== "undefined") document.documentElement.lang = locale === "zh" ? "zh-Hans" : locale;
  storage_set(LOCALE_KEY, choice);
}

export const initialise_language = () => set_language(stored_choice());

// ---------------------------------------------------------------------------
// Translating

export type Values = Record<string, unknown>;
export type RichPiece = { text: string } | { tag: string; text: string };

// One compiled formatter per language and message text, for the whole run.
const compiled = new Map<string, IntlMessageFormat>();
function formatter(locale: Language, message: string): IntlMessageFormat {
  const key = `${locale}\u0000${message}`;
  let f = compiled.get(key);
  if (!f) {
    f = new IntlMessageFormat(message, locale);
    compiled.set(key, f);
  }
  return f;
}

// Formats the key in the language in use, then in English, and answers null
// when both fail.
function attempt<T>(key: string, run: (f: IntlMessageFormat) => T): T | null {
  const tries: [Language, Catalog][] = [[language.locale, language.catalog]];
  if (language.locale !== "en") tries.push(["en", ENGLISH]);
  for (const [locale, catalog] of tries) {
    const message = catalog[key];
    if (typeof message !== "string") continue;
    try {
      return run(formatter(locale, message));
    } catch {
      // Fall through to the next catalogue.
    }
  }
  return null;
}

export function translate(key: string, values: Values = {}): string {
  const out = attempt(key, (f) => {
    const r = f.format(values as Record<string, string | number>);
    if (typeof r !== "string") throw new Error("not plain text");
    return r;
  });
  return out ?? key;
}

export function translate_rich(key: string, values: Values = {}, tags: readonly string[] = []): RichPiece[] {
  const out = attempt(key, (f) => {
    const tagged: Record<string, (chunks: unknown[]) => RichPiece> = {};
    for (const tag of tags) tagged[tag] = (chunks) => ({ tag, text: chunks.map(piece_text).join("") });
    const parts = f.formatToParts<RichPiece>({ ...(values as Record<string, string>), ...tagged } as never);
    const pieces: RichPiece[] = [];
    for (const p of parts) {
      const piece: RichPiece = typeof p.value === "object" && p.value !== null ? (p.value as RichPiece) : { text: String(p.value) };
      const last = pieces[pieces.length - 1];
      if (!("tag" in piece) && last && !("tag" in last)) last.text += piece.text;
      else pieces.push(piece);
    }
    return pieces;
  });
  return out ?? [{ text: key }];
}
function piece_text(c: unknown): string {
  return typeof c === "object" && c !== null && "text" in c ? String((c as RichPiece).text) : String(c);
}

// ---------------------------------------------------------------------------
// Formatting in the interface language; English formats as British English.

export const format_locale = (l: Language = language.locale) => (l === "en" ? "en-GB" : l);

export function format_number(n: number, options: Intl.NumberFormatOptions = {}): string {
  return new Intl.NumberFormat(format_locale(), options).format(n);
}
export function format_list(items: readonly string[]): string {
  return new Intl.ListFormat(format_locale(), { style: "long", type: "conjunction" }).format(items);
}
export function weekday_names(style: "long" | "short" | "narrow"): string[] {
  const f = new Intl.DateTimeFormat(format_locale(), { weekday: style, timeZone: "UTC" });
  return Array.from({ length: 7 }, (_, i) => f.format(Date.UTC(2023, 0, 1 + i)));
}
export function month_names(style: "long" | "short" | "narrow"): string[] {
  const f = new Intl.DateTimeFormat(format_locale(), { month: style, timeZone: "UTC" });
  return Array.from({ length: 12 }, (_, i) => f.format(Date.UTC(2023, i, 1)));
}
// A day counted since 1 January 1970, shown in UTC so that no time zone
// moves it to the day before or after.
export function format_day(day: number, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(format_locale(), { ...options, timeZone: "UTC" }).format(day * 86_400_000);
}

// Tables of localised labels, built on first use in each language.
export function locale_table<T>(build: () => T): () => T {
  let built: { generation: number; value: T } | null = null;
  return () => {
    if (!built || built.generation !== language.generation) built = { generation: language.generation, value: build() };
    return built.value;
  };
}

const country_names = locale_table(() => {
  const names = new Map<string, string>();
  let display: Intl.DisplayNames | null = null;
  try {
    display = new Intl.DisplayNames([format_locale()], { type: "region", fallback: "none" });
  } catch {
    display = null;
  }
  for (const code of COUNTRY_CODES) {
    let name: string | undefined;
    try {
      name = display?.of(code.toUpperCase());
    } catch {
      name = undefined;
    }
    names.set(code, name ?? code.toUpperCase());
  }
  return names;
});

export function country_name(code: string): string {
  return country_names().get(code.toLowerCase()) ?? code;
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{Diacritic}/gu, "").toLowerCase();

export function find_countries(search: string): { code: string; name: string }[] {
  const q = fold(search.trim());
  const collator = new Intl.Collator(format_locale());
  return COUNTRY_CODES.map((code) => ({ code, name: country_name(code) }))
    .filter((c) => q === "" || fold(c.name).includes(q) || c.code === q)
    .sort((a, b) => collator.compare(a.name, b.name));
}

// ---------------------------------------------------------------------------
// The language control's entries

export interface LanguageOption {
  value: Choice;
  name: string;
  flag: string | null;
}

function own_name(code: Language): string {
  const tag = code === "zh" ? "zh-Hans" : code;
  let name = code as string;
  try {
    name = new Intl.DisplayNames([tag], { type: "language" }).of(tag) ?? code;
  } catch {
    // The code stands for the name.
  }
  return name.charAt(0).toLocaleUpperCase(tag) + name.slice(1);
}

function likely_country(code: Language): string | null {
  if (code === "en") return "gb";
  try {
    const region = new Intl.Locale(code).maximize().region;
    return region ? region.toLowerCase() : null;
  } catch {
    return null;
  }
}

export function language_options(): LanguageOption[] {
  return [
    { value: "auto", name: translate("settings.language.auto"), flag: null },
    ...LANGUAGES.map((code) => {
      const country = likely_country(code);
      return {
        value: code,
        name: own_name(code),
        flag: country && COUNTRY_CODES.includes(country) ? `/flags/${country}.svg` : null,
      };
    }),
  ];
}
