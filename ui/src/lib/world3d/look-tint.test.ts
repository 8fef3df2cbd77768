import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { LOOKS } from "./looks";
import { WorldScene } from "./scene";
import { TREE_SHAPES } from "./trees";
import { BAND_COLOURS } from "./ways";
import { FURNITURE_MODELS, PropField, placeProps } from "./props";
import type { World } from "../world/read";

const materialsOf = (group: THREE.Object3D) => {
  const out = new Set<THREE.MeshStandardMaterial>();
  group.traverse((o) => { if (o instanceof THREE.Mesh && o.material instanceof THREE.MeshStandardMaterial) out.add(o.material); });
  return [...out];
};
const times = (hex: number, tint: number[]) => { const c = new THREE.Color(hex); return [c.r * tint[0], c.g * tint[1], c.b * tint[2]]; };
const close = (c: THREE.Color, want: number[]) => want.forEach((v, i) => expect(c.toArray()[i]).toBeCloseTo(v, 6));

describe("the look's tint over the trees, props, distant forest and pavements", () => {
  it("tints every one of them by each look in turn, back to white at midday", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    for (const name of ["night", "golden_hour", "midday"] as const) {
      scene.applyLook(LOOKS[name]);
      const look = LOOKS[name], tint = look.paletteTint.map((c) => c * look.exposure);
      // Crowns and trunks: their colours are in their vertices, under materials of the tint alone.
      const trees = materialsOf(scene.treeField.group);
      expect(trees.length).toBe(2);
      for (const m of trees) close(m.color, tint);
      // The demo has trees alone; its prop field still holds the plates, their enamel under the tint.
      close((scene.propField.plates.material as THREE.MeshStandardMaterial).color, times(0x2f5b8a, tint));
      close(scene.forestStream.materials.conifer.color, times(TREE_SHAPES.conifer.colour, tint));
      close(scene.forestStream.materials.broadleaf.color, times(TREE_SHAPES.broadleaf.colour, tint));
      close(scene.pavementStream.pavementMaterial.color, times(BAND_COLOURS.foot, tint));
      close(scene.pavementStream.apronMaterial.color, times(BAND_COLOURS.carriage, tint));
    }
    expect(scene.forestStream.materials.conifer.color.getHex()).toBe(TREE_SHAPES.conifer.colour);
    scene.dispose();
  }, 60000);
});

describe("the look's tint over the props by kind", () => {
  it("leaves each kind's colour in its vertices and puts the tint alone on every prop material", () => {
    const prop = (kind: string, x: number, variant = 0) => ({ kind, x, z: 4, rotation: 0, scale: 1, surveyed: false, variant });
    const world = { props: [prop("lamp", 0), prop("rock", 10), prop("wall", 20), prop("shrub", 30), prop("fence", 40), prop("furniture", 50, FURNITURE_MODELS.indexOf("bus_shelter"))] } as unknown as World;
    const railings = [{ style: "bars", points: [[0, 10], [20, 10]] }];
    const field = new PropField(placeProps(world, () => 0), railings as [], () => 0);
    field.setDetail("rich");
    const tint = [0.3, 0.4, 0.5];
    field.tint(tint);
    const all = materialsOf(field.group);
    // Lamp metal and glass, the furniture's body and panes, the railings, the plates.
    expect(all.length).toBeGreaterThanOrEqual(5);
    for (const m of all) close(m.color, m.vertexColors ? tint : times(0x2f5b8a, tint));
    field.dispose();
  });
});
