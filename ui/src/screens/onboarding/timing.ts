// The timed scenes of the first launch: the welcome's words and the hello.
// Times are milliseconds from the scene's first showing.
import type { Glow } from "./scenes";

export interface WelcomeWord {
  word: string;
  glow: Glow;
  place: string | null;
}
// The words stand as they are in every language: each greets in its own.
export const WELCOME_WORDS: readonly WelcomeWord[] = [
  { word: "Welcome", glow: "london", place: "London" },
  { word: "Willkommen", glow: "berlin", place: "Berlin" },
  { word: "Bienvenue", glow: "paris", place: "Paris" },
  { word: "Zembrane", glow: "home", place: null },
];
// The black cover lifts, then the words begin.
export const COVER_LIFTS_MS = 500;
export const WORDS_FROM_MS = 1200;
// Letter by letter: the greetings at this pace, the product name slower, and
// faster when the rider skips to it.
export const WORD_LETTER_MS = 60;
export const NAME_LETTER_MS = 90;
export const SKIPPED_LETTER_MS = 40;
// A drawn word holds this long; every word but the last then waits as long
// again, fades out (over WORD_FADE_MS), and the next begins 250 ms after the
// fade, this long after it started.
export const WORD_HOLD_MS = 900;
export const WORD_WAIT_MS = 900;
export const WORD_FADE_MS = 50;
export const NEXT_AFTER_FADE_MS = 300;

export interface WordStep {
  // When the word begins, its letters' spacing, and when it fades (never for
  // the last).
  at: number;
  stagger: number;
  fade_at: number | null;
}

export function welcome_schedule(words: readonly WelcomeWord[] = WELCOME_WORDS): { steps: WordStep[]; ends_at: number } {
  const steps: WordStep[] = [];
  let at = WORDS_FROM_MS;
  let ends_at = at;
  words.forEach((w, i) => {
    const last = i === words.length - 1;
    const stagger = last ? NAME_LETTER_MS : WORD_LETTER_MS;
    const held = at + [...w.word].length * stagger + WORD_HOLD_MS;
    if (last) {
      steps.push({ at, stagger, fade_at: null });
      ends_at = held;
    } else {
      const fade_at = held + WORD_WAIT_MS;
      steps.push({ at, stagger, fade_at });
      at = fade_at + NEXT_AFTER_FADE_MS;
    }
  });
  return { steps, ends_at };
}

// The hello: drawn after a moment, held, then the flow moves on by itself.
export const HELLO_AFTER_MS = 500;
export const HELLO_LETTER_MS = 60;
export const HELLO_HOLD_MS = 1400;
export const HELLO_HOLD_REDUCED_MS = 1200;

export function hello_timing(text: string, reduced: boolean): { draw_at: number; stagger: number; move_at: number } {
  if (reduced) return { draw_at: 0, stagger: 0, move_at: HELLO_HOLD_REDUCED_MS };
  const drawn = HELLO_AFTER_MS + [...text].length * HELLO_LETTER_MS;
  return { draw_at: HELLO_AFTER_MS, stagger: HELLO_LETTER_MS, move_at: drawn + HELLO_HOLD_MS };
}
