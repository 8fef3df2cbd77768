// What the application state asks of the music: the mix of the stage the
// rider has reached, the tunes that may play, and the music of each scene of
// the first launch.
import { TUNES as TUNE_NAMES } from "../stores/settings";
import { ONBOARDING } from "./catalogue";
import { mix_of, type Mix } from "./song";

export type OnboardingMusic = 0 | 1 | 2 | 3 | "silent" | null;

export interface MusicInputs {
  screen: string;
  onboardingMusic: OnboardingMusic;
  trainerConnected: boolean;
  heartRatePaired: boolean;
  roadChosen: boolean;
  buildUp: boolean;
  tunesOff: readonly string[];
}

export function music_mix(a: MusicInputs): Mix {
  if (a.screen === "onboarding" && typeof a.onboardingMusic === "number") return mix_of(a.onboardingMusic, false, a.buildUp);
  const stage = Number(a.trainerConnected) + Number(a.heartRatePaired) + Number(a.roadChosen);
  return mix_of(stage, a.screen === "ride", a.buildUp);
}

export function music_tunes(a: MusicInputs): string[] {
  const list = TUNE_NAMES.filter((t) => !a.tunesOff.includes(t));
  if (a.screen !== "onboarding" || a.onboardingMusic === null) return list;
  if (a.onboardingMusic === "silent" || list.length === 0) return [];
  return [ONBOARDING.name];
}

const STAGE_TWO = new Set(["name", "weight", "ftp", "hello", "goal-why", "goal-event", "goal-fit", "goal-faster", "goal-week", "goal-ftp"]);
// The music of a first-launch scene (null when the onboarding shows fewer
// than two scenes).
export function scene_music(scene: string, scenes: number, signedIn: boolean, trainerPaired: boolean): OnboardingMusic {
  if (scenes < 2) return null;
  if (scene === "welcome") return "silent";
  if (scene === "signin") return signedIn ? 1 : 0;
  if (scene === "trainer") return trainerPaired ? 3 : 2;
  if (scene === "goal-build") return 3;
  return STAGE_TWO.has(scene) ? 2 : null;
}
