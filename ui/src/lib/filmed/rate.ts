// Rate control: the video follows the rider. A far-off picture seeks; a near
// one is nudged by the playback rate; a rider standing still pauses it.
import { filming_speed, wanted_time, type CameraTrack } from "./track";

export const SEEK_THRESHOLD_S = 1;
export const STOP_SPEED_MS = 0.1;
export const SLOWEST_FILMER_MS = 0.5;
export const DRIFT_GAIN = 0.25;
export const DRIFT_LIMIT = 0.2;
export const RATE_MIN = 0.0625;
export const RATE_MAX = 4;
export const RATE_STEP = 0.005;

export interface VideoState {
  current_time: number;
  rate: number;
  paused: boolean;
  ended: boolean;
}
export interface RateAction {
  // The time to seek to, or null.
  seek: number | null;
  pause: boolean;
  // The rate to set, or null to leave it.
  rate: number | null;
  play: boolean;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function rate_step(track: CameraTrack, rider: { distance_m: number; speed_ms: number }, video: VideoState): RateAction {
  const wanted = wanted_time(track, rider.distance_m);
  const drift = wanted - video.current_time;
  const seeking = Math.abs(drift) > SEEK_THRESHOLD_S;
  const seek = seeking ? wanted : null;
  if (!(rider.speed_ms >= STOP_SPEED_MS)) return { seek, pause: true, rate: null, play: false };
  let rate = rider.speed_ms / Math.max(filming_speed(track, wanted), SLOWEST_FILMER_MS);
  if (!seeking) rate *= 1 + clamp(DRIFT_GAIN * drift, -DRIFT_LIMIT, DRIFT_LIMIT);
  rate = clamp(rate, RATE_MIN, RATE_MAX);
  return {
    seek,
    pause: false,
    rate: Math.abs(rate - video.rate) > RATE_STEP ? rate : null,
    play: video.paused && !video.ended,
  };
}
