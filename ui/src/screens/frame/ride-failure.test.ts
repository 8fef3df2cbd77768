import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import german from "../../locales/de.json";
import { language } from "../../lib/i18n/language.svelte";
import { GENERAL_KEY, known_sentences, shown_failure } from "./ride-failure";

function use(locale: typeof language.locale, catalog: Record<string, string>) {
  language.locale = locale;
  language.catalog = catalog;
  language.generation++;
}
afterEach(() => use("en", english as Record<string, string>));

const UNREACHABLE = "Zembrane can't be reached right now. Check that you're online, then try again in a few minutes.";

describe("a ride start's failure as the rider reads it", () => {
  it("knows every sentence the native side says", () => {
    const source = readFileSync(join(__dirname, "../../../../src/ride/start_errors.cpp"), "utf8");
    const table = source.slice(source.indexOf("sentences{"), source.indexOf("};", source.indexOf("sentences{")));
    const native = [...table.matchAll(/"((?:[^"\\]|\\.)*)"\s*(?:"((?:[^"\\]|\\.)*)")?/g)].map((m) => m[1] + (m[2] ?? ""));
    expect(native.length).toBeGreaterThan(10);
    expect(native.filter((s) => !known_sentences().includes(s))).toEqual([]);
  });

  it.each([
    ["en", UNREACHABLE, "detail", UNREACHABLE, "detail"],
    ["de", UNREACHABLE, "detail", (german as Record<string, string>)["rideErrorPopup.zembrane_can_t_be_reached"], "detail"],
    ["en", "A sentence of its own.", null, "A sentence of its own.", null],
    ["de", "A sentence of its own.", "x=1", (german as Record<string, string>)[GENERAL_KEY], "A sentence of its own.\nx=1"],
  ] as const)("in %s %j reads %j", (locale, sentence, detail, shown, shown_detail) => {
    use(locale, (locale === "de" ? german : english) as Record<string, string>);
    expect(shown_failure({ sentence, detail }, locale)).toEqual({ sentence: shown, detail: shown_detail });
  });
});
