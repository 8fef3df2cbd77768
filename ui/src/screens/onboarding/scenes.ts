// The scene player's rules: which scene follows, which one Back returns to,
// and the progress dots. The scenes themselves are components.
import type { OnboardingScene } from "../../lib/stores/settings";

export interface SceneContext {
  local: boolean;
  signedIn: boolean;
  welcome: boolean;
}
// The backdrop's glow, by name; the welcome's words each bring their city's.
export type Glow = "london" | "berlin" | "paris" | "home" | "paired";
interface SceneRow {
  scene: OnboardingScene;
  chapter: "you" | "goal";
  shown: (c: SceneContext) => boolean;
  back: boolean;
  dot: boolean;
  locked?: boolean;
  // How deep the backdrop sits (0 flat, 2 deepest) and its glow.
  depth: 0 | 1 | 2;
  glow: Glow;
}
const always = () => true;
const not_local = (c: SceneContext) => !c.local;
export const SCENE_TABLE: SceneRow[] = [
  { scene: "welcome", chapter: "you", shown: (c) => c.welcome, back: false, dot: false, depth: 0, glow: "london" },
  { scene: "signin", chapter: "you", shown: (c) => !c.local && !c.signedIn, back: false, dot: true, depth: 1, glow: "home" },
  { scene: "name", chapter: "you", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "weight", chapter: "you", shown: always, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "ftp", chapter: "you", shown: (c) => c.local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "hello", chapter: "you", shown: always, back: false, dot: false, depth: 0, glow: "home" },
  { scene: "trainer", chapter: "you", shown: always, back: true, dot: true, depth: 1, glow: "home" },
  { scene: "goal-why", chapter: "goal", shown: not_local, back: true, dot: true, depth: 1, glow: "home" },
  { scene: "goal-event", chapter: "goal", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "goal-fit", chapter: "goal", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "goal-faster", chapter: "goal", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "goal-week", chapter: "goal", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "goal-ftp", chapter: "goal", shown: not_local, back: true, dot: true, depth: 2, glow: "home" },
  { scene: "goal-build", chapter: "goal", shown: not_local, back: false, dot: true, locked: true, depth: 1, glow: "paired" },
];
const row = (s: OnboardingScene) => SCENE_TABLE.find((r) => r.scene === s)!;

// The backdrop of a scene: the table's, the welcome's glow following its
// word, the trainer's turning "paired" once a trainer is connected.
export function scene_look(scene: OnboardingScene, o: { word_glow?: Glow; trainer_connected?: boolean } = {}): { glow: Glow; depth: 0 | 1 | 2 } {
  const r = row(scene);
  if (scene === "welcome" && o.word_glow) return { glow: o.word_glow, depth: r.depth };
  if (scene === "trainer" && o.trainer_connected) return { glow: "paired", depth: r.depth };
  return { glow: r.glow, depth: r.depth };
}

export function scene_context(list: readonly OnboardingScene[], local: boolean): SceneContext {
  return { local, signedIn: !list.includes("signin"), welcome: list.includes("welcome") };
}

// The scene after this one, or null when the flow ends (the next scene must
// be in the list).
export function next_scene(list: readonly OnboardingScene[], at: OnboardingScene, ctx: SceneContext, answer: string | null = null): OnboardingScene | null {
  let next: OnboardingScene | null = null;
  if (at === "goal-why") {
    next = answer === "fit" ? "goal-fit" : answer === "faster" ? "goal-faster" : answer === "none" ? null : "goal-event";
  } else if (at === "goal-event" || at === "goal-fit" || at === "goal-faster") {
    next = "goal-week";
  } else {
    const i = SCENE_TABLE.findIndex((r) => r.scene === at);
    next = SCENE_TABLE.slice(i + 1).find((r) => r.shown(ctx) && !["goal-event", "goal-fit", "goal-faster"].includes(r.scene))?.scene ?? null;
  }
  return next !== null && list.includes(next) ? next : null;
}

// Back: none from a locked scene; else the last earlier scene walked that allows it.
export function back_scene(path: readonly OnboardingScene[]): OnboardingScene | null {
  const at = path[path.length - 1];
  if (!at || row(at).locked) return null;
  for (let i = path.length - 2; i >= 0; i--) if (row(path[i]).back) return path[i];
  return null;
}

// The goal chapter's branches: a rider walks one of them.
const BRANCHES: readonly OnboardingScene[] = ["goal-event", "goal-fit", "goal-faster"];

// The dots of the current scene's chapter: the dotted scenes on the path, then
// those to come. Of the goal's branches only one is walked: the one on the
// path, else one dot stands for whichever the answer picks.
export function dots(list: readonly OnboardingScene[], at: OnboardingScene, path: readonly OnboardingScene[] = [at]): ("done" | "now" | "ahead")[] {
  const r = row(at);
  if (!r.dot) return [];
  const walked = path.find((s) => BRANCHES.includes(s)) ?? list.find((s) => BRANCHES.includes(s));
  const mine = list.filter((s) => row(s).chapter === r.chapter && row(s).dot && (!BRANCHES.includes(s) || s === walked));
  const i = mine.indexOf(at);
  return mine.map((_, k) => (k < i ? "done" : k === i ? "now" : "ahead"));
}
