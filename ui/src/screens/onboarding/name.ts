// The rider's name and country as the name scene takes them: what typing
// keeps, when a name may be saved, the short form other riders see, the
// country in the directory's form, and the sentence each refusal shows.

export const NAME_MAX = 40;
// The short form's limit, in bytes of UTF-8.
export const ALIAS_MAX_BYTES = 32;

// Typing keeps letters, combining marks, spaces, apostrophes, full stops and
// hyphens, with one space where the rider typed several, up to the limit.
export function filter_name(text: string): string {
  return Array.from(
    text.replace(/[^\p{L}\p{M} '’.-]/gu, "").replace(/ {2,}/g, " "),
  )
    .slice(0, NAME_MAX)
    .join("");
}

// A name the directory can take: trimmed, 1 to 40 characters, no control
// characters.
export function name_ok(text: string): boolean {
  const t = text.trim();
  const n = Array.from(t).length;
  return n >= 1 && n <= NAME_MAX && !/\p{Cc}/u.test(t);
}

// Continue needs both names with a letter in them and a country picked.
export function can_save_name(given: string, family: string, country: string | null): boolean {
  const letter = (s: string) => /\p{L}/u.test(s);
  return letter(given) && letter(family) && !!country;
}

// "Ada Lovelace" → "A. Lovelace", shortened by characters until it fits.
export function rider_alias(given: string, family: string): string {
  const first = Array.from(given.trim())[0] ?? "";
  const chars = Array.from(`${first}. ${family.trim()}`);
  const bytes = new TextEncoder();
  while (chars.length > 0 && bytes.encode(chars.join("")).length > ALIAS_MAX_BYTES) chars.pop();
  return chars.join("").trimEnd();
}

// The directory speaks two upper-case letters.
export function directory_country(code: string): string {
  return code.trim().toUpperCase();
}

// The catalogue key of a refusal's sentence, by its reason.
const REFUSALS: Record<string, string> = {
  name_invalid: "onboarding.that_name_could_not_be",
  not_signed_in: "onboarding.sign_in_again_to_save",
  unreachable: "onboarding.zembrane_could_not_be_reached",
  local: "onboarding.a_local_build_has_no",
};
export function name_refusal_key(error: unknown): string {
  const reason = error && typeof error === "object" ? (error as { reason?: unknown }).reason : null;
  return (typeof reason === "string" && Object.hasOwn(REFUSALS, reason) ? REFUSALS[reason] : null) ?? "onboarding.your_name_could_not_be";
}
