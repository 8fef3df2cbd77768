import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { DEFAULT_COLOURS } from "../kit/catalogue";
import { crowdTintMaterial, kitMaterial } from "./material";

// The vertex shader three would compile for a material, with its own hook applied.
function vertexOf(m: THREE.Material, lib: keyof typeof THREE.ShaderLib): string {
  const shader = { uniforms: {}, vertexShader: THREE.ShaderLib[lib].vertexShader, fragmentShader: THREE.ShaderLib[lib].fragmentShader } as unknown as THREE.WebGLProgramParametersWithUniforms;
  m.onBeforeCompile(shader, undefined as unknown as THREE.WebGLRenderer);
  return shader.vertexShader;
}
const count = (s: string, part: string) => s.split(part).length - 1;
const placement = (s: string) => s.slice(s.indexOf("mat4 crowdSkinned("), s.indexOf("}\n", s.indexOf("return skinWeight.x")) + 1);

describe("the pacer's see-through twin in a crowd", () => {
  it("places its vertices through the same skinning as the crowd rider's kit, so it draws the same pose", () => {
    const uniforms = { crowdBones: { value: null }, crowdBoneBase: { value: 0 }, crowdBuckets: { value: 24 }, crowdWheelBone: { value: new THREE.Vector2(-1, -1) }, crowdWheelC: { value: [] }, crowdWheelU: { value: [] } };
    const kit = kitMaterial(DEFAULT_COLOURS, "pacer", { part: "bike", atlas: 512, crowd: { id: "twin-test", uniforms, spill: false } });
    const twin = crowdTintMaterial(new THREE.MeshBasicMaterial({ color: 0x4fb3ff }), uniforms);
    const a = vertexOf(kit, "physical"), b = vertexOf(twin, "basic");
    for (const s of [a, b]) {
      // One blend of the bones and one wheel turn of the position: no copy of its own.
      expect(count(s, "crowdBone(skinIndex.x)")).toBe(1);
      expect(count(s, "crowdTurn(position")).toBe(1);
      expect(s).toMatch(/crowdSkinned\(\w+, crowdPos\)/);
    }
    expect(placement(b)).toBe(placement(a));
    expect(placement(a).length).toBeGreaterThan(100);
    // The twin's position is the skinned one.
    // The placement is read in a statement after the call that fills it (never in the same expression).
    expect(b).toMatch(/mat4 crowdSkin = crowdSkinned\(crowdNormal, crowdPos\);\s*vec3 transformed = \(crowdSkin \* vec4\(crowdPos, 1\.0\)\)\.xyz;/);
  });
});
