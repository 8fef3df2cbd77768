// The start page's wordmark and the welcome-back overlay that takes it over:
// one animation. The splash writes, on the page's clock, when it began; when
// it showed the wordmark, the overlay's letters, greeting and hold run from
// that instant, so each letter goes on where the splash's left off. Without
// the wordmark (a first launch, an unfinished set-up) the overlay starts its
// own from black.

// The letters start this long after the start, this far apart (ms); the
// splash's own style uses the same.
export const LETTER_START_MS = 150;
export const LETTER_STEP_MS = 70;
// The greeting fades in, and the overlay may leave, this long after it.
export const GREETING_AFTER_MS = 1100;
export const HOLD_MS = 2600;

let wordmark_at: number | null = null;

// Called by the page's boot just before it takes the splash away.
export function note_splash(boot: Element | null): void {
  wordmark_at = null;
  if (!boot || !boot.classList.contains("welcome")) return;
  const text = boot.getAttribute("data-at");
  const at = text === null || text.trim() === "" ? NaN : Number(text);
  if (Number.isFinite(at) && at >= 0) wordmark_at = at;
}

// When the splash's wordmark began (page clock, ms), or null without one.
export function splash_wordmark_at(): number | null {
  return wordmark_at;
}

export interface WelcomeTimeline {
  // Each letter's animation delay (ms; negative: already under way).
  delays: number[];
  greeting_in_ms: number;
  hold_ms: number;
}

export function welcome_timeline(letters: number, now: number, origin: number | null, reduced: boolean): WelcomeTimeline {
  if (reduced) return { delays: Array(letters).fill(0), greeting_in_ms: 0, hold_ms: 0 };
  const start = origin !== null && origin <= now ? origin : now;
  const since = now - start;
  return {
    delays: Array.from({ length: letters }, (_, i) => LETTER_START_MS + LETTER_STEP_MS * i - since),
    greeting_in_ms: Math.max(0, GREETING_AFTER_MS - since),
    hold_ms: Math.max(0, HOLD_MS - since),
  };
}
