// The engine and the bike sounds handed to every component by the root; a
// component outside the root gets the silent stand-by engine and no bike.
import { getContext, setContext } from "svelte";
import type { BikeSounds } from "./bike";
import { SILENT_ENGINE, type SoundEngine } from "./engine";

const ENGINE = Symbol("audio-engine");
const BIKE = Symbol("bike-sounds");

export function provide_audio(engine: SoundEngine, bike: BikeSounds | null): void {
  setContext(ENGINE, engine);
  setContext(BIKE, bike);
}

// Call during a component's set-up.
export function use_audio(): SoundEngine {
  return getContext<SoundEngine | undefined>(ENGINE) ?? SILENT_ENGINE;
}
export function use_bike(): BikeSounds | null {
  return getContext<BikeSounds | null | undefined>(BIKE) ?? null;
}
