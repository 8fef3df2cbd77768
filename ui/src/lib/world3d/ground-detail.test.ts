import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { GROUND_DETAIL_FADE_M, groundDetailUniforms, setGroundDetailReach, withGroundDetail } from "./ground-detail";
import { withHaze } from "./shaders";

describe("the ground's detail reach", () => {
  it.each([
    ["off", 0, 1], ["low", 0, 1], ["standard", 60, 8], ["high", 120, 16],
  ] as const)("at ground detail %s reaches %d m with %d samples", (level, reach, samples) => {
    setGroundDetailReach(level);
    expect([groundDetailUniforms.groundDetailReach.value, groundDetailUniforms.groundDetailSamples.value]).toEqual([reach, samples]);
  });

  it("fades over a further 200 m in the terrain's shader, with the uniforms the scene sets", () => {
    expect(GROUND_DETAIL_FADE_M).toBe(200);
    const m = withGroundDetail(withHaze(new THREE.MeshStandardMaterial()));
    const shader = { uniforms: {} as Record<string, THREE.IUniform>, vertexShader: THREE.ShaderLib.standard.vertexShader, fragmentShader: THREE.ShaderLib.standard.fragmentShader };
    m.onBeforeCompile(shader as never, undefined as never);
    expect(shader.uniforms.groundDetailReach).toBe(groundDetailUniforms.groundDetailReach);
    expect(shader.fragmentShader).toContain("smoothstep(groundDetailReach, groundDetailReach + 200.0, length(vHazeRel))");
    expect(m.customProgramCacheKey()).toContain("ground-detail");
  });
});
