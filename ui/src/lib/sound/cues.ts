// Sound cues made of several voices.
import type { SoundEngine } from "./engine";

// The level-up: the bike bell, and the experience filling as 16 freehub
// clicks that slow down as they go.
export function level_up_offsets(): number[] {
  const at: number[] = [];
  let t = 0.05;
  for (let i = 0; i < 16; i++) {
    at.push(t);
    t += 0.018 + (0.0045 * i * i) / 4;
  }
  return at;
}

export function play_level_up(engine: SoundEngine): void {
  engine.play("Bike bell");
  for (const after_s of level_up_offsets()) engine.play("Freehub click", { after_s, gain: 4 });
}
