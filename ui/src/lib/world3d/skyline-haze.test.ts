import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { makeChunkMaterials } from "./city/materials";
import { capHaze, SKYLINE_HAZE_CAP } from "./shaders";

const compiled = (m: THREE.Material) => {
  const shader = { vertexShader: THREE.ShaderLib.standard.vertexShader, fragmentShader: THREE.ShaderLib.standard.fragmentShader, uniforms: {} } as unknown as Parameters<THREE.Material["onBeforeCompile"]>[0];
  m.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
  return shader.fragmentShader;
};

describe("the skyline towers' haze", () => {
  it("stops at 0.85 on the capped materials only, each of its own program", () => {
    const plain = makeChunkMaterials()[0], capped = capHaze(makeChunkMaterials()[0], SKYLINE_HAZE_CAP);
    expect(compiled(capped)).toContain("mix(gl_FragColor.rgb, hazeColour, min(fogAmount, 0.850))");
    expect(compiled(plain)).not.toContain("min(fogAmount");
    expect(capped.customProgramCacheKey()).not.toBe(plain.customProgramCacheKey());
  });

  it("is drawn with the capped materials in the city's skyline group", async () => {
    const { WorldScene } = await import("./scene");
    const world = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))), { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    scene.streamTo(0, 1e6);
    const meshes: THREE.Mesh[] = [];
    scene.chunkStream.skylineGroup?.traverse((o) => { if (o instanceof THREE.Mesh) meshes.push(o); });
    expect(meshes.length).toBeGreaterThan(0);
    for (const m of meshes) expect(scene.chunkStream.skylineMaterials).toContain(m.material);
    scene.dispose();
  }, 60_000);
});
