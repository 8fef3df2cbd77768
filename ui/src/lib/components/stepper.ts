// The hold-to-repeat stepper's rhythm: the wait before the n-th repeat
// (counted from 1) of a held press. Slow at first, so that a tap is one
// step, and quicker the longer the press is held.
export function repeat_delay(n: number): number {
  if (n <= 1) return 380;
  if (n <= 5) return 140;
  if (n <= 15) return 70;
  return 30;
}
