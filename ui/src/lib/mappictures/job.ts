// The background picture job's state machine: one world at a time, checked
// against the store, loaded into a hidden world, photographed one picture
// per step, and freed; stopped when the rider leaves the hub.
import { tileKey, type RouteTile } from "./tiles";

export type JobPhase = "waiting" | "checking" | "loading" | "capturing" | "freeing" | "finished" | "stopped";
type Stage = "check" | "load" | "capture" | "free";

export interface JobState {
  phase: JobPhase;
  queue: string[];
  looks: string[];
  world?: string;
  stage?: Stage;
  asked: boolean;
  held: boolean;
  todo: { tile: RouteTile; look: string }[];
  worked: number;
}

// Missing tiles per look, as keys "ix,iz".
export type MissingByLook = Map<string, Set<string>>;

export type JobEvent =
  | { kind: "idle" }
  | { kind: "checked"; world: string; missing: MissingByLook | undefined }
  | { kind: "loaded"; world: string; tiles: RouteTile[]; missing: MissingByLook }
  | { kind: "captured"; world: string }
  | { kind: "freed"; world: string }
  | { kind: "failed"; world: string }
  | { kind: "left" };

export type JobAction =
  | { do: "check"; world: string }
  | { do: "load"; world: string }
  | { do: "capture"; world: string; tile: RouteTile; look: string }
  | { do: "free"; world: string }
  | { do: "finish" };

const PHASE: Record<Stage, JobPhase> = { check: "checking", load: "loading", capture: "capturing", free: "freeing" };

export const startJobState = (worlds: string[], looks: string[]): JobState => ({ phase: "waiting", queue: [...worlds], looks: [...looks], asked: false, held: false, todo: [], worked: 0 });

const at = (s: JobState, stage: Stage | undefined, asked: boolean): JobState =>
  ({ ...s, stage, asked, phase: stage ? PHASE[stage] : "waiting", ...(stage ? {} : { world: undefined, held: false, todo: [] }) });

const freeing = (s: JobState): [JobState, JobAction] => [at(s, "free", true), { do: "free", world: s.world! }];

export function jobStep(s: JobState, e: JobEvent): [JobState, JobAction | undefined] {
  if (s.phase === "finished" || s.phase === "stopped") return [s, undefined];
  if (e.kind === "left") {
    const stopped = { ...s, phase: "stopped" as const };
    return s.held && s.stage !== "free" ? [stopped, { do: "free", world: s.world! }] : [stopped, undefined];
  }
  if (e.kind === "idle") {
    if (s.asked) return [s, undefined];
    if (!s.stage) {
      const [world, ...queue] = s.queue;
      if (world === undefined) return [{ ...s, phase: "finished" }, { do: "finish" }];
      return [{ ...at(s, "check", true), world, queue, worked: s.worked + 1 }, { do: "check", world }];
    }
    if (s.stage === "load") return [at(s, "load", true), { do: "load", world: s.world! }];
    if (s.stage === "capture") return [at(s, "capture", true), { do: "capture", world: s.world!, ...s.todo[0] }];
    return [s, undefined];
  }
  // Answers for another world or stage, or while nothing was asked, are stale.
  if (!s.asked || e.world !== s.world) return [s, undefined];
  switch (e.kind) {
    case "failed":
      return s.held && s.stage !== "free" ? freeing(s) : [at(s, undefined, false), undefined];
    case "checked": {
      if (s.stage !== "check") return [s, undefined];
      const some = !e.missing || [...e.missing.values()].some((m) => m.size > 0);
      return some ? [at(s, "load", false), undefined] : [at(s, undefined, false), undefined];
    }
    case "loaded": {
      if (s.stage !== "load") return [s, undefined];
      const todo = s.looks.flatMap((look) => e.tiles.filter((t) => e.missing.get(look)?.has(tileKey(t.ix, t.iz))).map((tile) => ({ tile, look })));
      const held = { ...s, held: true, todo };
      return todo.length ? [at(held, "capture", false), undefined] : freeing(held);
    }
    case "captured": {
      if (s.stage !== "capture") return [s, undefined];
      const left = { ...s, todo: s.todo.slice(1) };
      return left.todo.length ? [at(left, "capture", false), undefined] : freeing(left);
    }
    case "freed":
      return s.stage === "free" ? [at(s, undefined, false), undefined] : [s, undefined];
  }
}
