// What a plain browser answers for ride_earned: the server counting for a
// moment, then the ride closed with a new rider level and an unlocked item.
// The native side paces its answers; this fake waits a little between them
// so that the card's "Counting…" state is seen too.
import type { ProgressionCommands } from "../api/progression";

type EarnedAnswer = ProgressionCommands["ride_earned"]["answer"];

const PACE_MS = 700;
const COUNTING_ANSWERS = 2;
const numbers = {
  xp: 640,
  cols: 38,
  boost_xp: 40,
  ride_ons: 4,
  capped: false,
  paused: false,
  rider_level_before: null,
  rider_level_after: null,
  rider_level_reached: null,
  unlocked: [],
  feat_items: [],
};

export function scripted_ride_earned(): () => Promise<EarnedAnswer> {
  let asked = 0;
  return () =>
    new Promise((resolve) =>
      setTimeout(() => {
        asked++;
        if (asked <= COUNTING_ANSWERS) resolve({ state: "counting", ...numbers, xp: Math.round((numbers.xp * asked) / (COUNTING_ANSWERS + 1)) });
        else resolve({ state: "done", ...numbers, rider_level_before: 3, rider_level_after: 4, rider_level_reached: 4, unlocked: [{ id: "jersey-lakeside", min_rider_level: 4 }] });
      }, asked === 0 ? 0 : PACE_MS),
    );
}
