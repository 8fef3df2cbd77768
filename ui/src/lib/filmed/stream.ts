// The stream's phases: loading until 2 s are buffered ahead (or failed after
// 30 s), then playing, dropping to buffering while it waits and back once
// 0.5 s is there. Failed is final.
import { NOT_BUFFERED } from "./engine";

export type Phase = "loading" | "playing" | "buffering" | "failed";
export type StreamEvent =
  | { kind: "buffered"; ahead_s: number }
  | { kind: "waiting" }
  | { kind: "error"; fatal: boolean; detail: string }
  | { kind: "loadTimeout" };

export const START_BUFFER_S = 2;
export const RESUME_BUFFER_S = 0.5;
export const LOAD_TIMEOUT_MS = 30_000;
// A range counts as holding the current time from this long before its start.
const RANGE_SLACK_S = 0.05;

export interface Step {
  phase: Phase;
  failed?: string;
}

export function phase_step(phase: Phase, e: StreamEvent): Step {
  switch (phase) {
    case "loading":
      if (e.kind === "buffered" && e.ahead_s >= START_BUFFER_S) return { phase: "playing" };
      if (e.kind === "error" && e.fatal) return { phase: "failed", failed: e.detail };
      if (e.kind === "loadTimeout") return { phase: "failed", failed: NOT_BUFFERED };
      return { phase };
    case "playing":
      if (e.kind === "waiting" || (e.kind === "error" && e.fatal)) return { phase: "buffering" };
      return { phase };
    case "buffering":
      if (e.kind === "buffered" && e.ahead_s >= RESUME_BUFFER_S) return { phase: "playing" };
      return { phase };
    case "failed":
      return { phase };
  }
}

export interface Ranges {
  length: number;
  start(i: number): number;
  end(i: number): number;
}

// Seconds buffered ahead of the current time in the range holding it; 0
// when none holds it.
export function buffered_ahead(ranges: Ranges, t: number): number {
  for (let i = 0; i < ranges.length; i++) {
    if (t >= ranges.start(i) - RANGE_SLACK_S && t <= ranges.end(i)) return Math.max(0, ranges.end(i) - t);
  }
  return 0;
}

// The phase of one stream with its load time-out, telling the first play
// and the failure once each.
export class StreamPhase {
  phase: Phase = "loading";
  private ready = false;
  private timer: ReturnType<typeof setTimeout> | null;

  constructor(
    private readonly on: { change(p: Phase): void; ready(): void; failed(detail: string): void },
    timeout_ms = LOAD_TIMEOUT_MS,
  ) {
    this.timer = setTimeout(() => this.feed({ kind: "loadTimeout" }), timeout_ms);
  }

  feed(e: StreamEvent) {
    const was = this.phase;
    const s = phase_step(was, e);
    if (s.phase === was) return;
    this.phase = s.phase;
    if (was === "loading") this.stop();
    this.on.change(s.phase);
    if (s.phase === "playing" && !this.ready) {
      this.ready = true;
      this.on.ready();
    }
    if (s.failed !== undefined) this.on.failed(s.failed);
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
