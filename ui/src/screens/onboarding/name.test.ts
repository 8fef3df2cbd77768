import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import { can_save_name, directory_country, filter_name, name_ok, name_refusal_key, rider_alias } from "./name";

describe("the name scene's rules", () => {
  it.each([
    ["Ada2  Lovelace", "Ada Lovelace"],
    ["O’Brien-Smith Jr.", "O’Brien-Smith Jr."],
    ["Zoë d'Arc", "Zoë d'Arc"],
    ["李 小龙", "李 小龙"],
    ["x".repeat(45), "x".repeat(40)],
    ["<b>Bo</b>", "bBob"],
  ])("typing %j keeps %j", (typed, kept) => expect(filter_name(typed)).toBe(kept));

  it.each([
    ["Ada", "Lovelace", "gb", true],
    ["Ada", "", "gb", false],
    ["", "Lovelace", "gb", false],
    ["Ada", "Lovelace", null, false],
    ["Ada", "Lovelace", "", false],
    ["...", "Lovelace", "gb", false],
  ])("%j %j from %j may be saved: %s", (given, family, country, ok) => expect(can_save_name(given, family, country)).toBe(ok));

  it.each([
    ["  Ada ", true],
    ["", false],
    ["   ", false],
    ["a".repeat(40), true],
    ["a".repeat(41), false],
    ["Ada\u0007", false],
  ])("name %j passes the check: %s", (name, ok) => expect(name_ok(name)).toBe(ok));

  it.each([
    ["Ada", "Lovelace", "A. Lovelace"],
    [" Émile ", " Zola ", "É. Zola"],
    ["Wolfgang", "Amadeus-Mozart-Beethoven-Brahms", "W. Amadeus-Mozart-Beethoven-Brah"],
    // Three bytes a character: 3 for the initial, 2 for ". ", 9 characters of 27 bytes.
    ["小", "龙龙龙龙龙龙龙龙龙龙", "小. 龙龙龙龙龙龙龙龙龙"],
  ])("%j %j is shown as %j within 32 bytes", (given, family, alias) => {
    expect(rider_alias(given, family)).toBe(alias);
    expect(new TextEncoder().encode(rider_alias(given, family)).length).toBeLessThanOrEqual(32);
  });

  it.each([
    ["de", "DE"],
    ["gb", "GB"],
    ["PT", "PT"],
  ])("the country %j travels as %j", (code, sent) => expect(directory_country(code)).toBe(sent));

  it.each([
    [{ reason: "name_invalid" }, "That name could not be saved; check both names and the country."],
    [{ reason: "not_signed_in" }, "Sign in again to save your name."],
    [{ reason: "unreachable" }, "Zembrane could not be reached just now; try again in a moment."],
    [{ reason: "local" }, "A local build has no account to save a name to."],
    [{ reason: "toString" }, "Your name could not be saved; try again."],
    [new Error("boom"), "Your name could not be saved; try again."],
    ["text", "Your name could not be saved; try again."],
  ])("the refusal %j reads %j", (error, sentence) =>
    expect((english as Record<string, string>)[name_refusal_key(error)]).toBe(sentence));
});
