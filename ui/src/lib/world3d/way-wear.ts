// The ways' wear: from each vertex's along (arc), across (signed offset),
// half width and surface code, the surface is worn as it is ridden and laid:
// asphalt darkened in two wheel tracks (a kerbed stretch also bright along
// its gutters), gravel grained, cobbles laid in setts with dark joints,
// junctions polished in the middle. Arena worlds are not worn.

import type * as THREE from "three";
import { addShaderPatch } from "./shaders";

export function withWayWear<T extends THREE.Material>(material: T, on: { value: number }): T {
  return addShaderPatch(material, "way-wear", (shader) => {
    shader.uniforms.wayWearOn = on;
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute vec4 wear;\nvarying vec4 vWear;")
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvWear = wear;");
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform float wayWearOn; varying vec4 vWear;
        float wearHash(vec2 p) { return fract(sin(dot(p, vec2(41.3, 289.1))) * 43758.5453); }`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        if (wayWearOn > 0.5 && vWear.w > 0.5) {
          int code = int(vWear.w + 0.5);
          float side = abs(vWear.y) / max(vWear.z, 0.01);
          float k = 1.0;
          if (code == 1 || code == 6) {
            float track = smoothstep(0.16, 0.0, abs(side - 0.45));
            k = 1.0 - 0.1 * track;
            if (code == 6) k *= 1.0 + 0.08 * smoothstep(0.85, 1.0, side);
          } else if (code == 2) {
            k = 0.88 + 0.24 * wearHash(floor(vec2(vWear.x, vWear.y) * 12.0));
          } else if (code == 3) {
            vec2 sett = vec2(vWear.x / 0.2, vWear.y / 0.1);
            vec2 f = fract(sett + vec2(0.5 * mod(floor(sett.y), 2.0), 0.0));
            float joint = step(0.88, max(f.x, f.y));
            k = (0.9 + 0.2 * wearHash(floor(sett))) * (1.0 - 0.35 * joint);
          } else if (code == 5) {
            k = 1.0 - 0.05 * smoothstep(1.0, 0.0, length(vWear.xy));
          }
          diffuseColor.rgb *= k;
        }`);
  });
}
