// The hand-shape table: shape → finger bone of the left hand → its rotation
// [x, y, z, w]. `drops` closes the fingers round a bar: each joint curls
// about the knuckle axis (X in the rest pose, where the fingers hang down and
// curl toward +Z), the thumb across the palm. The right hand mirrors it.
const FINGERS = ["index", "middle", "ring", "pinky"] as const;
const r5 = (v: number) => Math.round(v * 1e5) / 1e5;
const aboutX = (a: number): number[] => [r5(Math.sin(a / 2)), 0, 0, r5(Math.cos(a / 2))];
const aboutY = (a: number): number[] => [0, r5(Math.sin(a / 2)), 0, r5(Math.cos(a / 2))];

export function handShapes(): Record<string, Record<string, number[]>> {
  const drops: Record<string, number[]> = {};
  FINGERS.forEach((f, i) => {
    const base = 1.2 + 0.05 * i;
    drops[`${f}_01_l`] = aboutX(base);
    drops[`${f}_02_l`] = aboutX(base * 0.85);
    drops[`${f}_03_l`] = aboutX(base * 0.6);
  });
  drops.thumb_01_l = aboutY(-0.5);
  drops.thumb_02_l = aboutX(0.5);
  drops.thumb_03_l = aboutX(0.4);
  return { drops };
}
