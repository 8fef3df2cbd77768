// Numbers that count to a new value instead of jumping: a cubic ease-out
// over a set time, one animation frame at a time.

export const ease_out_cubic = (t: number): number => 1 - Math.pow(1 - Math.min(1, Math.max(0, t)), 3);

// The value shown `ms` into a count from `from` to `to` lasting `total_ms`.
export const count_at = (from: number, to: number, ms: number, total_ms: number): number =>
  total_ms <= 0 || ms >= total_ms ? to : from + (to - from) * ease_out_cubic(ms / total_ms);

export const reduced_motion = (): boolean => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

// Counts from `from` to `to`, telling each frame's value (the last one is
// `to` itself); at once with reduced motion or no time. Answers a stop.
export function count(from: number, to: number, total_ms: number, frame: (v: number) => void): () => void {
  if (total_ms <= 0 || from === to || reduced_motion() || typeof requestAnimationFrame !== "function") {
    frame(to);
    return () => {};
  }
  let id = 0;
  let began: number | null = null;
  const tick = (now: number) => {
    began ??= now;
    const ms = now - began;
    frame(count_at(from, to, ms, total_ms));
    if (ms < total_ms) id = requestAnimationFrame(tick);
  };
  id = requestAnimationFrame(tick);
  return () => cancelAnimationFrame(id);
}
