import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COUNTRY_CODES } from "./countries";
import {
  LOCALE_KEY, find_countries, format_day, format_list, format_number, language, language_options, match_language,
  read_choice, set_language, translate, translate_rich, weekday_names,
} from "./language.svelte";
import english from "../../locales/en.json";

// Puts a language in place as if its file had loaded.
function use(locale: typeof language.locale, catalog: Record<string, string>) {
  language.locale = locale;
  language.catalog = catalog;
  language.generation++;
}

afterEach(() => use("en", english as Record<string, string>));

// The Japanese file stands for any language file that fails to load.
vi.mock("../../locales/ja.json", () => {
  throw new Error("unreadable");
});

describe("choosing the language", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [["fr-CA", "en"], "fr"],
    [["de-AT"], "de"],
    [["pt-BR"], "pt"],
    [["zh-TW"], "zh"],
    [["ru"], "en"],
    [["ru", "NL"], "nl"],
    [[], "en"],
  ])("preferred %j gives %s", (preferred, want) => {
    expect(match_language(preferred)).toBe(want);
  });

  it.each([
    [null, "auto"], ["auto", "auto"], ["de", "de"], ["klingon", "auto"], ["DE", "auto"],
  ])("stored %j reads as %s", (stored, want) => {
    expect(read_choice(stored)).toBe(want);
  });

  it("the browser's first language that matches decides, and the stored choice stays auto", async () => {
    await set_language("auto", ["fr-CA", "en"]);
    expect([language.locale, language.choice, document.documentElement.lang]).toEqual(["fr", "auto", "fr"]);
    expect(localStorage.getItem(LOCALE_KEY)).toBe("auto");
    expect(translate("common.close")).toBe("Fermer");
  });

  it("a language whose file cannot load falls back to English but keeps the choice", async () => {
    await set_language("ja");
    expect([language.locale, language.choice]).toEqual(["en", "ja"]);
    expect(localStorage.getItem(LOCALE_KEY)).toBe("ja");
    expect(translate("common.close")).toBe("Close");
  });

  it("Chinese is Simplified Chinese to the page", async () => {
    await set_language("zh");
    expect([language.locale, document.documentElement.lang]).toEqual(["zh", "zh-Hans"]);
  });

  it("a stored German choice loads German whatever the browser prefers; missing keys stay English", async () => {
    await set_language("de", ["fr-CA", "en"]);
    expect([language.locale, language.choice, document.documentElement.lang]).toEqual(["de", "de", "de"]);
    expect(translate("common.close")).toBe("Schließen");
    expect(translate("goal.kicker")).toBe("Your goal");
    expect(translate("shell.hub.this_week", { count: 2 })).toBe("2 Fahrten");
  });

  it("an unwritable storage keeps the choice for the run", async () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await expect(set_language("en")).resolves.toBeUndefined();
    spy.mockRestore();
    expect(language.choice).toBe("en");
  });
});

describe("translating", () => {
  it.each([
    [1, "1 ride"],
    [2, "2 rides"],
    [0, "0 rides"],
  ])("English plural of %d", (count, want) => {
    expect(translate("shell.hub.this_week", { count })).toBe(want);
  });

  it("Polish plurals use the few and many forms", () => {
    use("pl", { "shell.hub.this_week": "{count, plural, one {# jazda} few {# jazdy} many {# jazd} other {# jazdy}}" });
    expect([1, 3, 5, 22].map((count) => translate("shell.hub.this_week", { count }))).toEqual([
      "1 jazda", "3 jazdy", "5 jazd", "22 jazdy",
    ]);
  });

  it("a key missing in the language in use is shown in English, one missing everywhere as the key", () => {
    use("de", { "common.close": "Schließen" });
    expect(translate("common.close")).toBe("Schließen");
    expect(translate("common.cancel")).toBe("Cancel");
    expect(translate("goal.nowhere")).toBe("goal.nowhere");
  });

  it("a translation that fails to format falls back to English", () => {
    use("de", { "common.looking_for": "Suche {nom}…" , "denied.try_again": "{broken" });
    expect(translate("common.looking_for", { name: "Kickr" })).toBe("Looking for Kickr…");
    expect(translate("denied.try_again")).toBe("Try again");
  });

  it("a tagged message fails as plain text and formats as rich text with the tag named", () => {
    expect(translate("kit.cols_of_price", { have: 3, price: 10 })).toBe("kit.cols_of_price");
    expect(translate_rich("kit.cols_of_price", { have: 3, price: 10 }, ["b"])).toEqual([
      { tag: "b", text: "3" },
      { text: " of 10 Cols" },
    ]);
    expect(translate_rich("summary.saved_to", { path: "<img src=x>" }, ["code"])).toEqual([
      { text: "Saved to " },
      { tag: "code", text: "<img src=x>" },
    ]);
    expect(translate_rich("summary.saved_to", { path: "/x" }, ["b"])).toEqual([{ text: "summary.saved_to" }]);
  });

  it("apostrophes are literal text", () => {
    expect(translate("denied.can_t_reach_zembrane")).toBe("Can't reach Zembrane.");
  });
});

describe("formatting", () => {
  it("English numbers and lists use British conventions", () => {
    expect(format_number(12345.6, { maximumFractionDigits: 1 })).toBe("12,345.6");
    expect(format_list(["hills", "flats", "sprints"])).toBe("hills, flats and sprints");
  });

  it("German numbers follow the language", () => {
    use("de", {});
    expect(format_number(12345.6, { maximumFractionDigits: 1 })).toBe("12.345,6");
  });

  it("weekdays start on Sunday", () => {
    expect(weekday_names("long")[0]).toBe("Sunday");
    expect(weekday_names("short")).toHaveLength(7);
  });

  it("a day number shows the same date whatever the time zone", () => {
    // 19723 is 2024-01-01; the formatter is pinned to UTC, so local midnight never moves it.
    expect(format_day(19723, { day: "numeric", month: "short" })).toBe("1 Jan");
  });

  it("finds countries by name without accents, or by code, sorted by name", () => {
    expect(COUNTRY_CODES).toHaveLength(249);
    expect(find_countries("cote").map((c) => c.code)).toContain("ci");
    expect(find_countries("de").map((c) => c.code)).toContain("de");
    const all = find_countries("");
    expect(all).toHaveLength(249);
    expect(all[0].name <= all[1].name || all[0].name.localeCompare(all[1].name, "en-GB") <= 0).toBe(true);
  });

  it("offers the device choice first, then the ten languages in their own names", () => {
    const options = language_options();
    expect(options.map((o) => o.value)).toEqual(["auto", "en", "de", "fr", "es", "it", "nl", "pl", "pt", "ja", "zh"]);
    expect(options[0]).toEqual({ value: "auto", name: "Same as my device", flag: null });
    expect(options.find((o) => o.value === "de")).toMatchObject({ name: "Deutsch", flag: "/flags/de.svg" });
    expect(options.find((o) => o.value === "en")?.flag).toBe("/flags/gb.svg");
    expect(options.find((o) => o.value === "pt")?.flag).toBe("/flags/br.svg");
  });
});
