// The page's music player: the tunes, rendered by the browser view's offline
// context (without one, no tune ever starts), reporting the tune it plays.
import { MusicPlayer } from "./player";
import { browser_offline, next_task, render_loop, render_section } from "./render";
import { ONBOARDING_TUNE, TUNES } from "./tunes";

export function make_music_player(onTune: (name: string | null) => void): MusicPlayer {
  const offline = browser_offline();
  const never = () => new Promise<never>(() => {});
  return new MusicPlayer({
    tunes: [...TUNES, ONBOARDING_TUNE],
    onTune,
    renderLoop: offline ? (tune, rate) => render_loop(tune, rate, offline, next_task) : never,
    renderSection: offline ? (tune, loop, index) => render_section(tune, loop, index, offline, next_task) : never,
  });
}
export { MusicPlayer } from "./player";

declare global {
  interface Window {
    // Under the measurement tap: what the music plays, for a browser run.
    __zembraneMusic?: { current: string | null; section: string | null };
  }
}
