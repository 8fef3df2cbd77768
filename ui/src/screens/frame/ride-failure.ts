// A ride that could not start says why in the rider's language: the native
// side's sentences are its fixed English ones, each held in the catalogues.
// One it does not know is told by the catalogue's general sentence outside
// English, its own words kept with the details, so that the title and the
// body never come from two languages.
import english from "../../locales/en.json";
import type { RideError } from "../../lib/bridge";
import { current_locale, translate } from "../../lib/i18n/language.svelte";

const SENTENCE_KEYS = Object.keys(english).filter(
  (k) => k.startsWith("rideErrorPopup.") && /[.!?]$/.test((english as Record<string, string>)[k]),
);
const BY_SENTENCE = new Map(SENTENCE_KEYS.map((k) => [(english as Record<string, string>)[k], k]));
export const GENERAL_KEY = "rideErrorPopup.something_went_wrong_starting_your";

export function shown_failure(failure: RideError, locale: string = current_locale()): RideError {
  const key = BY_SENTENCE.get(failure.sentence.trim());
  if (key) return { sentence: translate(key), detail: failure.detail };
  if (locale === "en") return failure;
  return { sentence: translate(GENERAL_KEY), detail: [failure.sentence, failure.detail].filter(Boolean).join("\n") };
}

export const known_sentences = () => [...BY_SENTENCE.keys()];
