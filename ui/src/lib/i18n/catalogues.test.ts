import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import { LANGUAGES } from "./language.svelte";

// Every catalogue file, English included.
const files = import.meta.glob<{ default: Record<string, string> }>("../../locales/*.json", { eager: true });
const raw_files = import.meta.glob<string>("../../locales/*.json", { query: "?raw", import: "default", eager: true });
const catalogues = Object.entries(files).map(([path, mod]) => [path.match(/(\w+)\.json$/)![1], mod.default] as const);

interface Node {
  type: number;
  value?: string;
  children?: Node[];
  options?: Record<string, { value: Node[] }>;
  pluralType?: "cardinal" | "ordinal";
}
const PLURAL = 6;

// The plural forms of a message: the option names of each plural, in order.
function plural_forms(message: string, locale: string): string[][] {
  const out: string[][] = [];
  const walk = (nodes: Node[]) => {
    for (const n of nodes) {
      if (n.type === PLURAL) out.push(Object.keys(n.options ?? {}));
      if (n.children) walk(n.children);
      for (const o of Object.values(n.options ?? {})) walk(o.value);
    }
  };
  walk(new IntlMessageFormat(message, locale).getAst() as Node[]);
  return out;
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

  // The formatter reads an apostrophe before these as the start of quoted text,
  // which would swallow the argument or tag after it; other argument kinds and
  // nested tags would format differently from one language to another.
  it.each(catalogues)("%s: messages keep to plain arguments, cardinal plurals and flat b, code, kbd and pct tags", (locale, catalogue) => {
    const LITERAL = 0, ARGUMENT = 1, POUND = 7, TAG = 8;
    for (const [key, message] of Object.entries(catalogue)) {
      expect(message, key).not.toMatch(/'[{}#<|]/);
      const walk = (nodes: Node[], in_tag: boolean) => {
        for (const n of nodes) {
          expect([LITERAL, ARGUMENT, PLURAL, POUND, TAG], `${key}: node of type ${n.type}`).toContain(n.type);
          if (n.type === PLURAL) expect(n.pluralType, key).toBe("cardinal");
          if (n.type === TAG) {
            expect(["b", "code", "kbd", "pct"], key).toContain(n.value);
            expect(in_tag, `${key}: a tag inside a tag`).toBe(false);
          }
          if (n.children) walk(n.children, in_tag || n.type === TAG);
          for (const o of Object.values(n.options ?? {})) walk(o.value, in_tag);
        }
      };
      walk(new IntlMessageFormat(message, locale).getAst() as Node[], false);
    }
  });

  // A key written twice (a hand merge) parses silently, the later text winning.
  it.each(Object.entries(raw_files))("%s: no key is written twice", (path, text) => {
    const keys = [...text.matchAll(/^\s*"([^"]+)":/gm)].map((m) => m[1]);
    expect(keys.filter((k, i) => keys.indexOf(k) !== i), path).toEqual([]);
  });

  it.each(catalogues.filter(([l]) => l !== "en"))("%s: only English keys, with English's arguments and tags", (locale, catalogue) => {
    for (const [key, message] of Object.entries(catalogue)) {
      expect(en[key], `${locale} has ${key}, English does not`).toBeTypeOf("string");
      expect(shape(message, locale), key).toEqual(shape(en[key], "en"));
    }
  });
});

// What the nine translated catalogues share with English: every English key
// but those of the screens that stay English (the route and world editors,
// the goal, plan and today screens, the felt question, the avatar and video
// views), and the English-only corners of translated screens.
const ENGLISH_ONLY_FAMILIES = new Set([
  "routeEditor", "goal", "today", "hubgoal", "editor", "felt", "training", "avatar", "videoView", "observerOverlay",
]);
const ENGLISH_ONLY_KEYS = new Set([
  // the device kinds
  "devices.smart_trainer", "devices.turns_your_pedalling_into_speed", "devices.most_smart_trainers_from_the",
  "devices.heart_rate", "devices.shows_your_heart_rate_as", "devices.any_bluetooth_chest_strap_or", "devices.shifter",
  "devices.changes_virtual_gears_from_the", "devices.any_bluetooth_shifter_without_one", "devices.simulated",
  "devices.wahoo",
  // the device room
  "devices.devices", "devices.your_devices", "devices.pick_what_to_connect_wake", "devices.back",
  "devices.before_you_ride", "devices.connect_your_trainer", "devices.your_ride_is_ready_connect",
  "devices.trouble_connecting", "devices.close_other_apps_that_might", "devices.forget_all_devices", "devices.done",
  "devices.optional",
  // its pairing view
  "devices.looking_for", "devices.forget", "devices.all_devices", "devices.search", "devices.searching",
  "devices.paired", "devices.connected", "devices.looking", "devices.reconnecting", "devices.more",
  "devices.paired_not_connected", "devices.pairing", "devices.didn_t_answer_tap_to", "devices.locked", "devices.chime",
  "devices.connected_choose_another_kind_to", "devices.paired_not_connected_turn_the",
  "devices.paired_not_connected_put_it", "devices.paired_not_connected_press_a", "devices.no_trainer_found_a_trainer",
  "devices.tap_yours", "devices.listening_for_trainers_turn_the", "devices.listening_for_heart_rate_straps",
  "devices.listening_for_shifters_press_a",
  // importing a ride, and the note of a deletion still to reach the account
  "rides.only_fit_tcx_and_gpx", "rides.that_file_could_not_be", "rides.that_file_holds_no_ride",
  "rides.that_file_is_too_large", "rides.that_file_could_not_be_2", "rides.sign_in_to_import_a",
  "rides.your_account_could_not_be", "rides.that_ride_could_not_be", "rides.import_a_ride", "rides.fit_tcx_gpx",
  "rides.ride_imported_it_counts_towards", "rides.that_ride_was_already_imported", "rides.deleted_here_your_account_is",
  // a filmed road's video quality and picture fit
  "settings.riding.video_quality", "settings.riding.automatic", "settings.riding.filmed_picture",
  "settings.riding.fill", "settings.riding.whole",
  // deleting a ride from its summary
  "summary.delete_this_ride", "summary.delete_this_ride_from_this", "summary.delete_everywhere",
  "summary.the_ride_could_not_be", "summary.keep_it",
  // the summary's segment times
  "summary.segments",
  // the ride load's details, for a bug report rather than the rider
  "ride.load_filmed_route_answered_nothing_for", "ride.load_world_answered_no_world_for",
]);
// Of the progress screen only the rider level's label is translated.
const shared_key = (key: string) =>
  !ENGLISH_ONLY_FAMILIES.has(key.split(".")[0]) &&
  !ENGLISH_ONLY_KEYS.has(key) &&
  (!key.startsWith("progress.") || key === "progress.rider_level_label");

// The sixty families of the catalogue: the camel-case names of the screens and
// components whose texts it holds.
const FAMILIES = [
  "routeEditor", "shell", "demo", "settings", "devices", "goal", "today", "hubgoal", "editor", "onboarding", "common",
  "rides", "credits", "friends", "kit", "summary", "felt", "rideHud", "hud", "progress", "tour", "training", "rider",
  "rideStory", "rideMenu", "workouts", "riderForm", "sendFeedback", "healthNotice", "avatar", "denied", "earnedCard",
  "riderNameForm", "trainerReasons", "quality", "hub", "rideChart", "unlockedCard", "groups", "roads", "room",
  "videoView", "interface", "app", "rideErrorPopup", "ride", "signIn", "cards", "worldView", "itemReveal",
  "quitConfirm", "timeInZone", "observerOverlay", "rideReconnecting", "highlights", "powerBests", "screens",
  "setupCard", "setMark", "pageLostPopup",
];
// Families none of whose texts this program shows yet (the training plan
// screen, the avatar and the set-up card); they are held once they have one.
const NO_TEXT_YET = new Set(["training", "avatar", "setupCard"]);

describe("the families", () => {
  const en = english as Record<string, string>;
  const families = (catalogue: Record<string, string>) => new Set(Object.keys(catalogue).map((k) => k.split(".")[0]));

  it("names sixty families, the English-only ones among them", () => {
    expect(new Set(FAMILIES).size).toBe(60);
    expect([...ENGLISH_ONLY_FAMILIES, ...NO_TEXT_YET].filter((f) => !FAMILIES.includes(f))).toEqual([]);
  });

  it("English holds every family, and no other", () => {
    const held = families(en);
    expect(FAMILIES.filter((f) => !held.has(f) && !NO_TEXT_YET.has(f))).toEqual([]);
    expect([...held].filter((f) => !FAMILIES.includes(f))).toEqual([]);
  });

  // Fifty families are shared; a family the nine lack entirely must be one of
  // the ten English-only ones, and those have no translated key at all.
  it.each(catalogues.filter(([l]) => l !== "en"))("%s holds exactly the shared families", (locale, catalogue) => {
    const expected = FAMILIES.filter((f) => !ENGLISH_ONLY_FAMILIES.has(f) && families(en).has(f));
    expect([...families(catalogue)].sort(), locale).toEqual(expected.sort());
  });
});

describe("the nine translated catalogues", () => {
  const en = english as Record<string, string>;
  const shared = Object.keys(en).filter(shared_key);
  const translated = LANGUAGES.filter((l) => l !== "en");
  const by_locale = new Map(catalogues);

  it("every English-only key named here is an English key", () => {
    expect([...ENGLISH_ONLY_KEYS].filter((k) => !(k in en))).toEqual([]);
  });

  it.each(translated)("%s has every shared key, in English's order, and nothing else", (locale) => {
    const catalogue = by_locale.get(locale);
    expect(catalogue, `no catalogue file for ${locale}`).toBeDefined();
    expect(Object.keys(catalogue!)).toEqual(shared);
  });

  it.each(translated)("%s: every plural has each form the language's rules need", (locale) => {
    const needed = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
    for (const [key, message] of Object.entries(by_locale.get(locale) ?? {})) {
      for (const forms of plural_forms(message, locale)) {
        expect(forms.filter((f) => !f.startsWith("=")).sort(), `${locale} ${key}`).toEqual([...needed].sort());
      }
      expect(plural_forms(message, locale).length, `${locale} ${key}`).toBe(plural_forms(en[key], "en").length);
    }
  });

  it.each(translated)("%s: no message is left as its English text, but for names and units", (locale) => {
    // Texts that read the same in every language: names, units, abbreviations.
    const same = Object.entries(by_locale.get(locale) ?? {}).filter(([k, m]) => m === en[k] && /[a-z]{4}/.test(m));
    expect(same.length, same.map(([k]) => k).join(", ")).toBeLessThan(shared.length / 10);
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
