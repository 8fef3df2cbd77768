import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { programCounts, readoutsLine } from "./diagnostics";
import { makeChunkMaterials } from "./city/materials";
import { withHaze } from "./shaders";
import { withGroundDetail } from "./ground-detail";
import { withContactShadow } from "./contact-shadow";

// Program keys as three forms them: the material's own key among the shader's other choices.
const programKey = (m: THREE.Material) => `MeshStandardMaterial,${m.customProgramCacheKey()},true,false`;

describe("the scene's program readouts", () => {
  it("counts the ground, hazed and laid programs from the keys of the materials that made them", () => {
    const ground = withHaze(new THREE.MeshLambertMaterial());
    ground.customProgramCacheKey = () => "terrain";
    withContactShadow(withGroundDetail(ground));
    const chunk = makeChunkMaterials();
    const keys = [ground, withHaze(new THREE.MeshLambertMaterial()), new THREE.MeshBasicMaterial(), ...chunk].map(programKey);
    const laid = keys.filter((k) => k.includes("masonry")).length;
    expect(laid).toBeGreaterThan(0);
    // Every chunk material and the plain hazed one take the haze, the ground its own.
    expect(programCounts(keys)).toEqual({ groundPrograms: 1, hazePrograms: 2 + chunk.length, laidPrograms: laid });
  });

  it("reads out nothing of a scene without programs", () => {
    expect(programCounts([])).toEqual({ groundPrograms: 0, hazePrograms: 0, laidPrograms: 0 });
    expect(readoutsLine({ groundPrograms: 0, hazePrograms: 0, laidPrograms: 0, treeCoverage: 0, treesDrawn: 0 }))
      .toBe("programs: ground 0   haze 0   laid 0   trees: coverage 0 tiles   drawn 0");
  });
});
