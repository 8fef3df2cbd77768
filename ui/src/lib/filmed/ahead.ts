// The media time of the next video frame the picture will show, from the
// frames it showed: the film's own step, the shortest of the latest, so a
// frame the compositor skipped once does not double it. A step backwards or
// longer than any film's (a seek) starts over.
const LONGEST_STEP_S = 0.1;
const STEPS_KEPT = 8;

export class FrameStep {
  private last: number | null = null;
  private steps: number[] = [];

  // The next frame's time after one shown at `t`, or null while the step is not known.
  next(t: number): number | null {
    if (this.last !== null) {
      const d = t - this.last;
      if (d > 0 && d <= LONGEST_STEP_S) {
        this.steps.push(d);
        if (this.steps.length > STEPS_KEPT) this.steps.shift();
      } else this.steps = [];
    }
    this.last = t;
    return this.steps.length < 2 ? null : t + Math.min(...this.steps);
  }
}

// A dropped drawing made ahead is not undone for the figures: their postures
// and cranks moved on by its step, so the frame drawn in its place moves them
// only by what is left of its own, and a rider pedals no faster on a page that
// skips frames.
export function postureStepAfter(dt: number, aheadStep: number): number {
  return Math.max(0, dt - aheadStep);
}
