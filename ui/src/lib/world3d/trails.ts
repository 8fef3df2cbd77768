// Light trails of an arena world: a glowing ribbon behind each rider, all of
// them in one mesh of fixed size so a frame allocates nothing. Sample 0 is the
// newest; the ribbon fades toward its tail and is drawn additively, so an
// unused sample is simply black.

import { trailColour } from "./riders";

export const TRAIL_SLOTS = 16;
export const TRAIL_SAMPLES = 80;
const SAMPLE_STEP_M = 0.4;
const JUMP_M = 8;
const FOOT_M = 0.03, TOP_M = 1.0;
const FOOT_SHARE = 0.35;
// The followed rider's own trail stays out of the camera's way close behind it.
const HIDE_TO_M = 0.6, HIDE_FADE_M = 1.5;

export interface TrailRider { id: number; x: number; y: number; z: number; zone: string | null }

interface Slot { id: number; count: number; samples: Float32Array; colour: number; seen: number }
const NO_PACERS = new Map<number, number>();

export class LightTrails {
  // Per slot and sample two vertices: the foot, then the top.
  readonly positions = new Float32Array(TRAIL_SLOTS * TRAIL_SAMPLES * 2 * 3);
  readonly colors = new Float32Array(TRAIL_SLOTS * TRAIL_SAMPLES * 2 * 3);
  readonly indices: Uint16Array;
  private slots: (Slot | undefined)[] = new Array(TRAIL_SLOTS).fill(undefined);
  private firstSight = new Map<number, number>();
  private stamp = 0;

  constructor() {
    const idx: number[] = [];
    for (let s = 0; s < TRAIL_SLOTS; s++) {
      for (let i = 0; i + 1 < TRAIL_SAMPLES; i++) {
        const a = (s * TRAIL_SAMPLES + i) * 2;
        idx.push(a, a + 2, a + 1, a + 1, a + 2, a + 3);
      }
    }
    this.indices = Uint16Array.from(idx);
  }

  slotOf(id: number): number {
    for (let i = 0; i < TRAIL_SLOTS; i++) if (this.slots[i]?.id === id) return i;
    return -1;
  }

  // `pacerSlots` gives a rider's index in the pacer roster; others take their order of first sight.
  update(riders: TrailRider[], followedId: number | undefined, pacerSlots: Map<number, number> = NO_PACERS): void {
    // The slots of riders the frame no longer brings are freed first, marked by a stamp (no set a frame).
    const stamp = ++this.stamp;
    for (const r of riders) { const i = this.slotOf(r.id); if (i >= 0) this.slots[i]!.seen = stamp; }
    for (let i = 0; i < TRAIL_SLOTS; i++) if (this.slots[i]?.seen !== stamp) this.slots[i] = undefined;
    for (const r of riders) {
      if (!this.firstSight.has(r.id)) this.firstSight.set(r.id, this.firstSight.size);
      let index = this.slotOf(r.id);
      if (index < 0) {
        index = this.slots.indexOf(undefined);
        if (index < 0) continue;                  // beyond the 16th rider: no trail
        this.slots[index] = { id: r.id, count: 0, samples: new Float32Array(TRAIL_SAMPLES * 3), colour: 0, seen: stamp };
      }
      const slot = this.slots[index]!;
      slot.colour = trailColour(r.zone, pacerSlots.get(r.id) ?? this.firstSight.get(r.id)!);
      const s = slot.samples;
      const dx = r.x - s[0], dy = r.y - s[1], dz = r.z - s[2];
      const moved = slot.count ? Math.sqrt(dx * dx + dy * dy + dz * dz) : Infinity;
      if (moved > JUMP_M) slot.count = 0;
      if (slot.count === 0 || moved > SAMPLE_STEP_M) {
        s.copyWithin(3, 0, (TRAIL_SAMPLES - 1) * 3);
        s[0] = r.x; s[1] = r.y; s[2] = r.z;
        slot.count = Math.min(TRAIL_SAMPLES, slot.count + 1);
      }
    }
    this.write(followedId);
  }

  private write(followedId: number | undefined): void {
    const P = this.positions, C = this.colors;
    P.fill(0);
    C.fill(0);
    this.slots.forEach((slot, index) => {
      if (!slot) return;
      const r = ((slot.colour >> 16) & 255) / 255, g = ((slot.colour >> 8) & 255) / 255, b = (slot.colour & 255) / 255;
      for (let i = 0; i < TRAIL_SAMPLES; i++) {
        const src = Math.min(i, slot.count - 1) * 3;         // unused samples collapse onto the oldest one
        const v = (index * TRAIL_SAMPLES + i) * 2 * 3;
        const x = slot.samples[src], y = slot.samples[src + 1], z = slot.samples[src + 2];
        P[v] = x; P[v + 1] = y + FOOT_M; P[v + 2] = z;
        P[v + 3] = x; P[v + 4] = y + TOP_M; P[v + 5] = z;
        if (i >= slot.count) continue;
        let k = (1 - i / (TRAIL_SAMPLES - 1)) ** 1.5;
        if (slot.id === followedId) k *= Math.max(0, Math.min(1, (i * SAMPLE_STEP_M - HIDE_TO_M) / HIDE_FADE_M));
        C[v] = r * k * FOOT_SHARE; C[v + 1] = g * k * FOOT_SHARE; C[v + 2] = b * k * FOOT_SHARE;
        C[v + 3] = r * k; C[v + 4] = g * k; C[v + 5] = b * k;
      }
    });
  }
}
