// Drawing the celebration's particles on a 2D canvas in window pixels: light
// first, added together (flashes, sparks, rockets), then the bike parts over
// it with normal blending.
import type { Particle, PartShape, Random } from "./particles";

// A streak's tail: where the particle was this long ago.
const STREAK_S = 0.035;
const FLASH_ALPHA = 0.55;
const FLICKER_AFTER = 0.6;
const FLICKER_CHANCE = 0.35;
const FLICKER_DIM = 0.25;
// Parts fade over their last 0.4 s.
const PART_FADE_RATE = 2.5;

export function spark_alpha(p: Particle, random: Random): number {
  if (p.kind === "rocket") return 1;
  const share = p.age / p.life;
  const alpha = 1 - share * share;
  return share > FLICKER_AFTER && random() < FLICKER_CHANCE ? alpha * FLICKER_DIM : alpha;
}
export const part_alpha = (p: Particle) => Math.max(0, Math.min(1, (p.life - p.age) * PART_FADE_RATE));

export function draw_particles(ctx: CanvasRenderingContext2D, particles: readonly Particle[], h: number, random: Random): void {
  ctx.globalCompositeOperation = "lighter";
  ctx.lineCap = "round";
  for (const p of particles) {
    if (p.kind === "flash") {
      const radius = p.size * h;
      if (radius <= 0) continue;
      const glow = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, radius);
      glow.addColorStop(0, `rgba(255, 255, 240, ${FLASH_ALPHA * Math.max(0, 1 - p.age / p.life)})`);
      glow.addColorStop(1, "rgba(255, 255, 240, 0)");
      ctx.globalAlpha = 1;
      ctx.fillStyle = glow;
      ctx.beginPath();
      ctx.arc(p.x, p.y, radius, 0, 2 * Math.PI);
      ctx.fill();
    } else if (p.kind === "spark" || p.kind === "rocket") {
      ctx.globalAlpha = spark_alpha(p, random);
      ctx.strokeStyle = p.color;
      ctx.lineWidth = Math.max(1, p.size * h);
      ctx.beginPath();
      ctx.moveTo(p.x - p.vx * STREAK_S, p.y - p.vy * STREAK_S);
      ctx.lineTo(p.x, p.y);
      ctx.stroke();
    }
  }
  ctx.globalCompositeOperation = "source-over";
  for (const p of particles) {
    if (p.kind !== "part") continue;
    ctx.globalAlpha = part_alpha(p);
    ctx.save();
    ctx.translate(p.x, p.y);
    ctx.rotate(p.rot);
    // Squeezed as it flips, never quite to nothing (a zero scale is no picture).
    ctx.scale(Math.cos(p.flip) || 1e-3, 1);
    draw_part(ctx, p.shape ?? "cog", (p.size * h) / 2, p.color);
    ctx.restore();
  }
  ctx.globalAlpha = 1;
}

// The cog's teeth: 40 points, pairs at the rim and pairs at the root.
const COG_POINTS = 40;
const COG_ROOT = 0.78;
const COG_HOLE = 0.38;
const WHEEL_RIM = 0.18;
const WHEEL_RIM_MIN = 1.5;
const WHEEL_SPOKES = 8;
const WHEEL_SPOKE_WIDTH = 0.8;
const WHEEL_HUB = 0.14;
const LINK_SCALE = 0.9;
const LINK_HOLE = 0.22;
const NUT_SIDE = 0.7;
const NUT_HOLE = 0.3;

// The outline of a cog as points around its centre, radius r.
export function cog_outline(r: number): [number, number][] {
  const points: [number, number][] = [];
  for (let i = 0; i < COG_POINTS; i++) {
    const at = (i / COG_POINTS) * 2 * Math.PI;
    const radius = Math.floor(i / 2) % 2 === 0 ? r : r * COG_ROOT;
    points.push([Math.cos(at) * radius, Math.sin(at) * radius]);
  }
  return points;
}

function hole(ctx: CanvasRenderingContext2D, x: number, y: number, r: number) {
  ctx.moveTo(x + r, y);
  ctx.arc(x, y, r, 0, 2 * Math.PI);
}

export function draw_part(ctx: CanvasRenderingContext2D, shape: PartShape, r: number, color: string): void {
  ctx.fillStyle = color;
  ctx.strokeStyle = color;
  ctx.beginPath();
  switch (shape) {
    case "cog": {
      cog_outline(r).forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
      ctx.closePath();
      hole(ctx, 0, 0, COG_HOLE * r);
      ctx.fill("evenodd");
      return;
    }
    case "wheel": {
      ctx.lineWidth = Math.max(WHEEL_RIM_MIN, WHEEL_RIM * r);
      ctx.arc(0, 0, r, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.lineWidth = WHEEL_SPOKE_WIDTH;
      ctx.beginPath();
      for (let i = 0; i < WHEEL_SPOKES; i++) {
        const at = (i / WHEEL_SPOKES) * 2 * Math.PI;
        ctx.moveTo(0, 0);
        ctx.lineTo(Math.cos(at) * r, Math.sin(at) * r);
      }
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(0, 0, WHEEL_HUB * r, 0, 2 * Math.PI);
      ctx.fill();
      return;
    }
    case "link": {
      // A chain link's plate: two radii long, rounded ends, a pin hole a
      // quarter of its length in from each end.
      const half_w = LINK_SCALE * r;
      const half_h = (LINK_SCALE * r) / 2;
      ctx.moveTo(-half_w + half_h, -half_h);
      ctx.lineTo(half_w - half_h, -half_h);
      ctx.arc(half_w - half_h, 0, half_h, -Math.PI / 2, Math.PI / 2);
      ctx.lineTo(-half_w + half_h, half_h);
      ctx.arc(-half_w + half_h, 0, half_h, Math.PI / 2, (3 * Math.PI) / 2);
      ctx.closePath();
      hole(ctx, -half_w / 2, 0, LINK_HOLE * LINK_SCALE * r);
      hole(ctx, half_w / 2, 0, LINK_HOLE * LINK_SCALE * r);
      ctx.fill("evenodd");
      return;
    }
    case "nut": {
      for (let i = 0; i < 6; i++) {
        const at = (i / 6) * 2 * Math.PI;
        const [x, y] = [Math.cos(at) * NUT_SIDE * r, Math.sin(at) * NUT_SIDE * r];
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.closePath();
      hole(ctx, 0, 0, NUT_HOLE * r);
      ctx.fill("evenodd");
      return;
    }
  }
}
