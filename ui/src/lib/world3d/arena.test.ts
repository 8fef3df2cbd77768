import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { routeLength } from "../world/queries";
import {
  ArenaDistrict, BLINK_OFF, BLINK_ON, DRONES, beaconPoints, blimpAt, blinkerColour, droneAt, droneOrbits, neonOf, scoreboardLines, trainArc, type SetPiece,
} from "./arena";
import { mulberry32 } from "./determinism";

const flat = () => 5;
const piece = (kind: string, x = 0, z = 0, extra: Partial<SetPiece> = {}): SetPiece => ({ kind, position: [x, z], size: [10, 10, 10], ...extra });

describe("the scoreboard", () => {
  it.each([
    ["lap 0 reads 01", { lap: 0, distanceM: 0, timeS: 0 }, ["NEON ARENA · 400", "LAP 01", "0.00 km", "0:00"]],
    ["lap 12, 3.456 km, 125 s", { lap: 12, distanceM: 3456, timeS: 125.9 }, ["NEON ARENA · 400", "LAP 12", "3.46 km", "2:05"]],
    ["target and zone when known", { lap: 3, distanceM: 999, timeS: 61, targetW: 250.4, zone: "sweet_spot" }, ["NEON ARENA · 400", "LAP 03", "1.00 km", "1:01", "250 W TARGET", "ZONE SWEET SPOT"]],
  ])("%s", (_name, ride, lines) => {
    expect(scoreboardLines(ride)).toEqual(lines);
  });

  it("counts the followed rider's laps from 1 and redraws at most every 250 ms, only on a change", () => {
    const arena = new ArenaDistrict([piece("scoreboard")], flat);
    expect(arena.scoreboardText[1]).toBe("LAP 01");
    const draws = arena.scoreboardDraws;
    arena.follow({ distance_m: 2500 }, 1000, 0.1, 1000);
    expect(arena.scoreboardText[1]).toBe("LAP 03");
    arena.follow({ distance_m: 2600 }, 1000, 0.1, 1100);        // within 250 ms: not redrawn
    expect(arena.scoreboardText[2]).toBe("2.50 km");
    arena.follow({ distance_m: 2600 }, 1000, 0.1, 1300);
    expect(arena.scoreboardText[2]).toBe("2.60 km");
    arena.follow({ distance_m: 2600 }, 1000, 0, 1600);          // nothing changed: not redrawn
    expect(arena.scoreboardDraws).toBe(draws + 2);
    // The workout's target, when the ride has one, and the zone under it.
    arena.follow({ distance_m: 2600, zone: "tempo" }, 1000, 0, 1900, 231.6);
    expect(arena.scoreboardText.slice(4)).toEqual(["232 W TARGET", "ZONE TEMPO"]);
    arena.follow({ distance_m: 2600, zone: "tempo" }, 1000, 0, 2200);
    expect(arena.scoreboardText.slice(4)).toEqual(["ZONE TEMPO"]);
  });
});

describe("set pieces", () => {
  it("builds the shape kinds, ignores kinds it does not know, and lifts no line of one viaduct piece", () => {
    const arena = new ArenaDistrict([piece("megablock"), piece("hologram"), piece("viaduct"), piece("train"), { kind: "megablock" }], flat);
    expect(arena.built).toMatchObject({ shapes: 1, line: false, trains: 0 });
    const two = new ArenaDistrict([piece("viaduct", 0, 0), piece("viaduct", 0, 200), piece("train")], flat);
    expect(two.built).toMatchObject({ line: true, trains: 1 });
  });

  it("places each piece on the ground, turned by its rotation, the same for the same variant", () => {
    const mesh = (variant: number, rot = 0) => {
      const a = new ArenaDistrict([piece("arcology_stack", 100, 50, { variant, rotation_rad: rot, size: [20, 20, 60] })], (x) => x / 10);
      return (a.group.children[0] as THREE.Mesh).geometry.getAttribute("position").array as Float32Array;
    };
    expect(mesh(7)).toEqual(mesh(7));
    const ys = [...mesh(7)].filter((_, i) => i % 3 === 1);
    expect(Math.min(...ys)).toBeCloseTo(10, 5);           // ground at x = 100
    expect(Math.max(...ys)).toBeCloseTo(70, 5);
    const xs = (m: Float32Array) => [...m].filter((_, i) => i % 3 === 0);
    expect(Math.max(...xs(mesh(7)))).toBeCloseTo(110, 5);
    expect(Math.max(...xs(mesh(7, Math.PI / 4)))).toBeGreaterThan(113);
  });

  it("stacks an arcology of 3 to 5 tiers, each after the first 0.72 to 1 of the footprint", () => {
    // The tiers' count and narrowing come from the piece's own generator.
    const rand = mulberry32(7);
    const tiers = 3 + Math.floor(rand() * 3);
    rand();                                   // strip or grid
    const shares = [1, ...Array.from({ length: tiers - 1 }, () => 0.72 + 0.28 * rand())];
    expect(tiers).toBeGreaterThanOrEqual(3);
    expect(tiers).toBeLessThanOrEqual(5);
    const a = new ArenaDistrict([piece("arcology_stack", 0, 0, { variant: 7, size: [20, 20, 60] })], () => 0);
    const body = (a.group.children[0] as THREE.Mesh).geometry.getAttribute("position").array as Float32Array;
    // Width of each tier: the largest |x| over the vertices at its foot.
    const widths = new Map<number, number>();
    for (let i = 0; i < body.length; i += 3) { const y = Math.round(body[i + 1] * 100) / 100; widths.set(y, Math.max(widths.get(y) ?? 0, Math.abs(body[i]))); }
    const feet = [...widths.keys()].filter((y) => y >= 4.2 && y < 60).sort((p, q) => p - q);
    expect(feet.length).toBe(tiers);
    // Each tier's share is of the 20 m footprint, not of the tier below: some corner at its foot
    // (where the tier below ends too) stands that far out.
    feet.forEach((y, k) => {
      const out: number[] = [];
      for (let i = 0; i < body.length; i += 3) if (Math.abs(body[i + 1] - y) < 0.005) out.push(Math.abs(body[i]));
      expect(out.some((x) => Math.abs(x - 10 * shares[k]) < 1e-4)).toBe(true);
    });
  });

  it("puts four beacons on towers over 30 m of the beacon kinds at 45° off their rotation", () => {
    expect(beaconPoints(piece("megablock", 0, 0, { size: [10, 10, 30] }), 0)).toEqual([]);
    expect(beaconPoints(piece("ziggurat", 0, 0, { size: [10, 10, 80] }), 0)).toEqual([]);
    const b = beaconPoints(piece("megablock", 0, 0, { size: [20, 0, 40], rotation_rad: 0 }), 2);
    expect(b).toHaveLength(4);
    expect(b[0][0]).toBeCloseTo(0.62 * 10 * Math.SQRT1_2, 9);
    expect(b[0][2]).toBeCloseTo(0.62 * 10 * Math.SQRT1_2, 9);
    expect(b[0][1]).toBeCloseTo(42.6, 9);
  });

  it("takes neon colours by accent modulo 6", () => {
    expect([0, 5, 6, 13, -1].map(neonOf)).toEqual([0x19f0ff, 0xff2a3d, 0x19f0ff, 0xff2bd6, 0xff2a3d]);
  });
});

describe("movers at fixed clock times", () => {
  it("flies 60 drones on orbits from the generator seeded 1234, within their ranges", () => {
    const orbits = droneOrbits();
    expect(orbits).toHaveLength(DRONES);
    expect(droneOrbits()).toEqual(orbits);
    for (const d of orbits) {
      expect(d.radius).toBeGreaterThanOrEqual(30); expect(d.radius).toBeLessThan(190);
      expect(d.height).toBeGreaterThanOrEqual(12); expect(d.height).toBeLessThan(72);
      expect(d.speed).toBeGreaterThanOrEqual(0.1); expect(d.speed).toBeLessThan(0.35);
      expect([0xff2a3d, 0x19f0ff, 0xffffff, 0xb8ff2a]).toContain(d.colour);
    }
    const d = orbits[0], p = droneAt(d, 10, 0, 0, 0);
    expect(Math.hypot(p[0], p[2])).toBeCloseTo(d.radius, 9);
    expect(Math.atan2(p[2], p[0])).toBeCloseTo(Math.atan2(Math.sin(d.phase + 10 * d.speed), Math.cos(d.phase + 10 * d.speed)), 9);
  });

  it.each([
    [0, 0, true], [5, 80, true], [12.5, 200, true], [20, 80, false], [25, 0, true],
  ])("runs the train there and back along a 200 m line: at %s s it is at %s m", (t, arc, forward) => {
    expect(trainArc(200, t)).toEqual({ arc: expect.closeTo(arc, 9), forward });
  });

  it("blinks red while sin(3.1 t) > 0.3 and circles the blimp once in 240 s", () => {
    expect(blinkerColour(0)).toBe(BLINK_OFF);
    expect(blinkerColour(Math.PI / 6.2)).toBe(BLINK_ON);
    const p = piece("blimp", 10, 20, { size: [100, 0, 80] });
    const a = blimpAt(p, 3, 0), b = blimpAt(p, 3, 60), c = blimpAt(p, 3, 240);
    expect([a.x, a.y, a.z]).toEqual([110, 83, 20]);
    expect(b.x).toBeCloseTo(10, 9); expect(b.z).toBeCloseTo(120, 9);
    expect(c.x).toBeCloseTo(a.x, 9); expect(c.z).toBeCloseTo(a.z, 9);
  });

  it("holds every mover still with the clock held, and moves them when it runs", () => {
    const arena = new ArenaDistrict([piece("viaduct", 0, 0), piece("viaduct", 0, 300), piece("train"), piece("blimp"), piece("drone_swarm"), piece("searchlight"), piece("vent")], flat);
    const snapshot = () => { const out: number[] = []; arena.group.traverse((o) => { out.push(...o.position.toArray(), ...o.rotation.toArray().slice(0, 3) as number[]); if (o instanceof THREE.InstancedMesh) out.push(...o.instanceMatrix.array); }); return out; };
    arena.animate(42);
    const held = snapshot();
    arena.animate(42);
    expect(snapshot()).toEqual(held);
    arena.animate(43);
    expect(snapshot()).not.toEqual(held);
  });
});

describe("the shipped arena", () => {
  const world = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/arena.qmw"))), { pregrade: false });
  it("is a small looping world of kind arena whose district builds every mover", () => {
    expect(world.kind).toBe("arena");
    expect(routeLength(world)).toBeGreaterThan(900);
    const arena = new ArenaDistrict(world.set_pieces, () => 0);
    expect(arena.built).toMatchObject({ line: true, trains: 1, blimps: 1, drones: 60, searchlights: 4, vents: 2 });
    expect(arena.built.shapes).toBeGreaterThan(20);
    expect(arena.built.beacons).toBeGreaterThan(8);
  });

  it("draws each of its pieces once a pass: none see-through on both sides in two passes", () => {
    const arena = new ArenaDistrict(world.set_pieces, () => 0);
    const twice: string[] = [];
    arena.group.traverse((o) => {
      const m = (o as THREE.Mesh).material as THREE.Material | undefined;
      if (m && m.transparent && m.side === THREE.DoubleSide && !m.forceSinglePass) twice.push(o.name || o.type);
    });
    expect(twice).toEqual([]);
  });

  it("is drawn by the world scene, which shows the followed rider's lap and holds its movers with the clock", async () => {
    const { WorldScene } = await import("./scene");
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    expect(scene.arena).toBeDefined();
    expect(scene.scene.children).toContain(scene.arena!.group);
    const length = routeLength(world);
    const rider = { id: 1, distance_m: length + 20, cadence_rpm: 90, power_w: 200, lane: 0, speed_ms: 9, server_speed_ms: 9, gradient: 0, yaw_rad: 0, ftp_w: 250, zone: "tempo" };
    scene.setRiders([rider], 1, 1 / 60, null);
    expect(scene.arena!.scoreboardText.slice(1, 3)).toEqual(["LAP 02", `${((length + 20) / 1000).toFixed(2)} km`]);
    expect(scene.arena!.scoreboardText.at(-1)).toBe("ZONE TEMPO");
    // Its ground is laid glossy, as the world asks.
    scene.streamTo(20, 1e6);
    expect(scene.terrain.materials.size).toBeGreaterThan(0);
    for (const m of scene.terrain.materials.values()) expect([m.roughness, m.metalness]).toEqual([0.22, 0.65]);
    scene.dispose();
  });
});
