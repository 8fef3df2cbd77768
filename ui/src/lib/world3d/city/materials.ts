// The scene's side of the city: one material per chunk slot that keeps its
// own colour under every look (the look's tint multiplies it), the glass
// that lights its panes by the hour, the walls that lay masonry, and the
// landmark parts that turn.

import type { Rgb } from "./colour";
import { LOOKS } from "../looks";
import * as THREE from "three";
import { addShaderPatch, withHaze } from "../shaders";
import type { ChunkMesh } from "../mesh";
import { BONDS, checkLaidMasonry, farColour, JOINTS, LAID_MASONRY, LAID_TINT, unitSize, type LaidMasonry, type LaidPalette } from "./masonry";
import { LAID_STYLES } from "./laid-table";
import { FIXED_SLOTS, type Slot, type SlotEntry } from "./slots";
import { paintMuralPages, SCREEN_FRAGMENT } from "./murals";
import { ROOF_TILE_SIZE, roofTilePixels, SHADE_ONE, TILE_REPEAT } from "./roof-tile";
import { GLAZING_LIGHT_M, GLAZING_PX, glazingPixels, PANE_EDGE_BIT } from "./glazing";
import { GROUPS, litShare, WINDOW_LOOK, type WindowLook } from "./window-look";
import type { TurningPart } from "../chunk";

// Every slot's own colour; vertex colours carry the building's colours, so
// the city slots are white and the bridge kit's keep their paint.
const BASE: Record<Slot, number> = {
  wall: 0xffffff, roof: 0xffffff, "bridge kit": 0x4f6a5a, stone: 0xa59d8c, railing: 0xffffff, concrete: 0x9a9a96,
  glass: 0xffffff, door: 0xffffff, trim: 0xffffff, ornament: 0xffffff, zinc: 0xffffff, signage: 0xffffff,
  "landmark wall": 0xffffff, "landmark glass": 0xffffff, jet: 0xffffff, paving: 0xffffff, "mural-0": 0xffffff, "mural-1": 0xffffff, "mural-2": 0xffffff, "mural-3": 0xffffff, "mural-4": 0xffffff, "clear-glass": 0xffffff, screen: 0xffffff,
};

export const windowUniforms = {
  winShare: { value: [0, 0, 0, 0, 0] },
  winPalette: { value: Array.from({ length: 8 }, () => new THREE.Vector4()) },
  winCount: { value: 1 },
  winBright: { value: new THREE.Vector2(0.6, 1.2) },
  winEmissive: { value: 0 },
  winOn: { value: 1 },
  mirrorTint: { value: new THREE.Color(0.77, 0.8, 0.83) },
  mirrorMetal: { value: new THREE.Vector2(0.9, 0.03) },
  // Room depth, blind share, fade distance and daylight share of the rooms behind the panes.
  winInterior: { value: new THREE.Vector4(4, 0.3, 120, 0.07) },
  // The daylight in the rooms: the look's hemisphere sky × tint, against midday's (1 at midday).
  winDaylight: { value: new THREE.Vector3(1, 1, 1) },
  // Reflection strength, roughness, the street band's height (share of a storey) and strength.
  winReflect: { value: new THREE.Vector4(1, 0.15, 0.25, 0.6) },
};

export function setWindowLook(look: WindowLook, hour: number, emissive: number, on: boolean): void {
  windowUniforms.winShare.value = GROUPS.map((g) => litShare(look.groups[g].curve, hour));
  const total = look.palette.reduce((a, p) => a + p.weight, 0);
  let acc = 0;
  look.palette.forEach((p, i) => { acc += p.weight / total; windowUniforms.winPalette.value[i].set(p.colour[0], p.colour[1], p.colour[2], acc); });
  windowUniforms.winCount.value = look.palette.length;
  windowUniforms.winBright.value.set(look.brightness[0], look.brightness[1]);
  windowUniforms.winEmissive.value = emissive;
  windowUniforms.winOn.value = on ? 1 : 0;
  windowUniforms.mirrorTint.value.setRGB(...look.mirror.tint);
  windowUniforms.mirrorMetal.value.set(look.mirror.metalness, look.mirror.roughness);
  const { interior: i, reflection: r } = look;
  windowUniforms.winInterior.value.set(i.roomDepthM, i.blindShare, i.fadeM, i.daylightShare);
  windowUniforms.winReflect.value.set(r.strength, r.roughness, r.streetBandHeight, r.streetBandStrength);
}

// The rooms behind the panes (ours): each pane looks into a box 3 m wide and
// a storey high, the room depth deep, found by following the view ray from
// the glass (in wall metres) to its first wall, floor or ceiling; lit rooms
// glow brighter at the ceiling than at the floor, a share of panes draw a
// blind down from the top, and the rooms fade into plain glass with distance.
const INTERIOR_FRAGMENT = /* glsl */ `
  vec2 winRoom(vec3 world, vec2 wallM, float rnd, out float blind) {
    vec3 dp1 = dFdx(world), dp2 = dFdy(world);
    vec2 du1 = dFdx(wallM), du2 = dFdy(wallM);
    vec3 N = normalize(cross(dp1, dp2));
    vec3 p2 = cross(dp2, N), p1 = cross(N, dp1);
    vec3 T = p2 * du1.x + p1 * du2.x, B = p2 * du1.y + p1 * du2.y;
    T = normalize(T + 1e-6); B = normalize(B + 1e-6);
    vec3 V = normalize(world - cameraPosition);
    if (dot(N, V) > 0.0) N = -N;
    vec3 r = vec3(dot(V, T), dot(V, B), max(1e-3, -dot(V, N)));
    vec2 size = vec2(3.0, 3.0);
    vec2 p = mod(wallM, size);
    float tx = ((r.x > 0.0 ? size.x : 0.0) - p.x) / (abs(r.x) < 1e-4 ? 1e-4 : r.x);
    float ty = ((r.y > 0.0 ? size.y : 0.0) - p.y) / (abs(r.y) < 1e-4 ? 1e-4 : r.y);
    float tz = winInterior.x / r.z;
    float t = min(tz, min(abs(tx), abs(ty)));
    float shade = t == tz ? 0.8 : t == abs(ty) ? (r.y > 0.0 ? 1.1 : 0.55) : 0.68;
    shade *= 1.0 - 0.3 * clamp(t * r.z / winInterior.x, 0.0, 1.0);
    // A blind from the top down to a hashed drop.
    blind = rnd < winInterior.y && p.y > size.y * (0.25 + 0.5 * fract(rnd * 7.31)) ? 1.0 : 0.0;
    return vec2(shade, p.y / size.y);
  }`;

// A skyline mirrored in the glass (styles of towers): above the street's
// band each pane shows the far side's roofline, blocks of hashed height
// every 6 m of wall, darker than the sky over them; by day, near, unmirrored.
const SKYLINE_FRAGMENT = /* glsl */ `
  float winSkylineAt(vec2 wallM) {
    float block = floor(wallM.x / 6.0);
    float h = fract(sin(block * 12.9898 + 4.1) * 43758.5453);
    float roof = 0.45 + 0.4 * h;
    return step(fract(wallM.y / 3.0), roof);
  }`;

// A square pattern of ours that repeats over its surface, mipmapped.
function repeating(pixels: Uint8Array, side: number): THREE.DataTexture {
  const t = new THREE.DataTexture(pixels, side, side, THREE.RGBAFormat);
  t.wrapS = t.wrapT = THREE.RepeatWrapping;
  return mipmapped(t);
}

// The glazing mask, made once.
let glazing: THREE.DataTexture | undefined;
export function glazingTexture(): THREE.DataTexture {
  return (glazing ??= repeating(glazingPixels(), GLAZING_PX));
}

function withWindows(m: THREE.MeshStandardMaterial, skyline = false): THREE.MeshStandardMaterial {
  return addShaderPatch(m, skyline ? "windows-skyline" : "windows", (shader) => {
    Object.assign(shader.uniforms, windowUniforms);
    shader.uniforms.glazingMap = { value: glazingTexture() };
    shader.uniforms.winSkyline = { value: skyline ? 1 : 0 };
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", `#include <common>
        attribute vec3 windowKey; attribute vec2 paneSize;
        varying vec3 vPane;
        uniform float winShare[5]; uniform vec4 winPalette[8]; uniform int winCount; uniform vec2 winBright; uniform float winOn;
        varying vec3 vWinLit; varying float vMirror; varying vec3 vWinWorld; varying vec2 vWinM; varying float vWinRnd;`)
      .replace("#include <begin_vertex>", `#include <begin_vertex>
        {
          vWinWorld = (modelMatrix * vec4(transformed, 1.0)).xyz; vWinM = uv; vWinRnd = (windowKey.z + 0.5) / 256.0;
          float grp = mod(windowKey.y, 8.0);
          int gi = int(grp + 0.5);
          float share = gi == 0 ? winShare[0] : gi == 1 ? winShare[1] : gi == 2 ? winShare[2] : gi == 3 ? winShare[3] : winShare[4];
          float lit = (windowKey.x + 0.5) / 256.0 < share ? winOn : 0.0;
          float pk = (windowKey.z + 0.5) / 256.0;
          vec3 col = winPalette[winCount - 1].rgb;
          for (int i = 0; i < 8; i++) { if (i < winCount && winPalette[i].w > pk) { col = winPalette[i].rgb; break; } }
          float level = (mod(windowKey.z * 159.0, 256.0) + 0.5) / 256.0;
          vWinLit = lit * col * mix(winBright.x, winBright.y, level);
          vMirror = windowKey.y >= 7.5 ? winOn : 0.0;
          // Across the pane 0 to 1 (the far edge's vertices carry the edge bit), and its size in metres (none: no mask).
          float far = paneSize.x >= ${PANE_EDGE_BIT.toFixed(1)} ? 1.0 : 0.0;
          vPane = vec3(far, (paneSize.x - far * ${PANE_EDGE_BIT.toFixed(1)}) * 0.1, paneSize.y * 0.1);
        }`);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform float winEmissive; uniform vec3 winDaylight; uniform vec3 mirrorTint; uniform vec2 mirrorMetal; uniform vec4 winInterior; uniform vec4 winReflect; uniform float winOn; uniform float winSkyline;
        varying vec3 vWinLit; varying float vMirror; varying vec3 vWinWorld; varying vec2 vWinM; varying float vWinRnd;
        varying vec3 vPane; uniform sampler2D glazingMap;
        ${INTERIOR_FRAGMENT}
        ${SKYLINE_FRAGMENT}`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        float winBlind = 0.0;
        vec2 winShade = winRoom(vWinWorld, vWinM, vWinRnd, winBlind);
        float winNear = (1.0 - smoothstep(0.5 * winInterior.z, winInterior.z, distance(vWinWorld, cameraPosition))) * (1.0 - vMirror) * winOn;
        // By day the room shows faintly through the glass; the street's reflection darkens a band low in each storey.
        vec3 winRoomDay = mix(vec3(0.32, 0.29, 0.26), vec3(0.85, 0.8, 0.7), winBlind) * winDaylight * winShade.x * winInterior.w * 4.0;
        diffuseColor.rgb = mix(diffuseColor.rgb, diffuseColor.rgb * 0.6 + winRoomDay, winNear);
        diffuseColor.rgb *= 1.0 - winReflect.w * 0.35 * winReflect.x * (1.0 - smoothstep(0.0, winReflect.z, winShade.y)) * winNear;
        diffuseColor.rgb = mix(diffuseColor.rgb, mirrorTint * 0.6, vMirror);
        if (winSkyline > 0.5) {
          float above = smoothstep(winReflect.z, winReflect.z + 0.1, winShade.y);
          diffuseColor.rgb = mix(diffuseColor.rgb, mix(vec3(0.62, 0.7, 0.8), vec3(0.2, 0.23, 0.27), winSkylineAt(vWinM)), 0.45 * above * winReflect.x * max(winNear, vMirror));
        }`)
      .replace("#include <roughnessmap_fragment>", `#include <roughnessmap_fragment>
        roughnessFactor = mix(roughnessFactor, winReflect.y, (1.0 - vMirror) * winOn);
        roughnessFactor = mix(roughnessFactor, mirrorMetal.y, vMirror);`)
      .replace("#include <metalnessmap_fragment>", `#include <metalnessmap_fragment>
        metalnessFactor = mix(metalnessFactor, mirrorMetal.x, vMirror);`)
      .replace("#include <emissivemap_fragment>", `#include <emissivemap_fragment>
        // The lit room shows between the glazing bars of panes that carry their size (up the pane its own metres from the sill).
        vec2 winLights = max(vec2(1.0), floor(vPane.yz / vec2(${GLAZING_LIGHT_M[0]}, ${GLAZING_LIGHT_M[1]}) + 0.5));
        float winHasPane = vPane.y > 0.05 && vPane.z > 0.05 ? 1.0 : 0.0;
        float winMask = mix(1.0, texture2D(glazingMap, vec2(vPane.x, vWinM.y / max(vPane.z, 0.05)) * winLights).r, winHasPane);
        totalEmissiveRadiance += vWinLit * winEmissive * mix(1.0, mix(winShade.x, 0.9, winBlind), winNear) * winMask;`);
  });
}

// The laid-masonry tables as one float texture the shader reads texel by
// texel: a row per palette, each style's rows a block of the most palettes a
// style may hold (a code's table picks the block, its number the row). A row:
// eight units (rgb, cumulative weight), then bond, grime, unit and course;
// mortar and unit count; backing; far colour; head and bed joints.
export const LAID_ROW_TEXELS = 16, LAID_PALETTES_MAX = 254;
export function laidTablePixels(tables: LaidMasonry[]): { data: Float32Array; width: number; height: number } {
  const width = LAID_ROW_TEXELS, height = Math.max(1, tables.length) * LAID_PALETTES_MAX;
  const data = new Float32Array(width * height * 4);
  tables.forEach((table, t) => {
    // A table the shader cannot hold stops here with the style's own check.
    checkLaidMasonry(table, []);
    Object.values(table.palettes).forEach((p: LaidPalette, i) => {
      const at = (k: number, v: number[]) => data.set(v, ((t * LAID_PALETTES_MAX + i) * width + k) * 4);
      const total = p.units.reduce((a, u) => a + u.weight, 0);
      let acc = 0;
      p.units.forEach((u, k) => { acc += u.weight / total; at(k, [u.colour[0], u.colour[1], u.colour[2], acc]); });
      const [unit, course] = unitSize(p) ?? [1, 1];
      at(8, [BONDS.indexOf(p.bond), p.grime, unit, course]);
      at(9, [p.mortar[0], p.mortar[1], p.mortar[2], p.units.length]);
      const b = p.backing ?? [0, 0, 0];
      at(10, [b[0], b[1], b[2], 0]);
      const f = farColour(p);
      at(11, [f[0], f[1], f[2], 0]);
      at(12, [JOINTS[p.bond][0], JOINTS[p.bond][1], 0, 0]);
    });
  });
  return { data, width, height };
}
export const masonryUniforms = (() => {
  const { data, width, height } = laidTablePixels(LAID_STYLES.map((s) => LAID_MASONRY[s]));
  const t = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.FloatType);
  t.magFilter = t.minFilter = THREE.NearestFilter;
  t.generateMipmaps = false;
  t.needsUpdate = true;
  return { laidTable: { value: t } };
})();

const MASONRY_FRAGMENT = /* glsl */ `
  float lHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
  float lNoise(vec2 p) { vec2 i = floor(p), f = fract(p); f = f * f * (3.0 - 2.0 * f);
    return mix(mix(lHash(i), lHash(i + vec2(1, 0)), f.x), mix(lHash(i + vec2(0, 1)), lHash(i + vec2(1, 1)), f.x), f.y); }
  vec4 laidAt(int p, int k) { return texelFetch(laidTable, ivec2(k, p), 0); }
  vec3 laidUnit(int p, float h) {
    int n = int(laidAt(p, 9).w + 0.5);
    vec3 c = laidAt(p, n - 1).rgb;
    // Past the palette's own units the rows hold nothing to read: the loop stops there.
    for (int k = 0; k < 8; k++) { if (k >= n) break; vec4 u = laidAt(p, k); if (u.w > h) { c = u.rgb; break; } }
    return c;
  }
  vec3 laidColour(int p, float seed, vec2 m) {
    vec4 prm = laidAt(p, 8);
    int bond = int(prm.x + 0.5);
    float unit = prm.z, course = prm.w;
    vec2 fw = fwidth(m);
    float farMix = smoothstep(0.25, 0.7, max(fw.y / course, fw.x / unit));
    vec3 farC = laidAt(p, 11).rgb;
    if (farMix >= 1.0) return farC;
    m += vec2(seed * 1.618 * unit, seed * 2.414 * course);
    vec4 joints = laidAt(p, 12);
    float head = joints.x, bed = joints.y;
    vec3 c; float joint;
    if (bond == 3) {
      vec2 size = vec2(unit, course), cell = floor(m / size);
      float d1 = 1e9, d2 = 1e9; vec2 best = cell;
      for (int j = -1; j <= 1; j++) for (int i = -1; i <= 1; i++) {
        vec2 q = cell + vec2(i, j);
        vec2 centre = (q + 0.15 + 0.7 * vec2(lHash(q), lHash(q + 17.0))) * size;
        float d = length(m - centre);
        if (d < d1) { d2 = d1; d1 = d; best = q; } else if (d < d2) { d2 = d; }
      }
      float w = head + length(fw);
      joint = 1.0 - smoothstep(w * 0.5, w, d2 - d1);
      c = laidUnit(p, lHash(best + seed)) * (0.85 + 0.3 * lHash(best + 5.0)) * (1.0 - 0.18 * (1.0 - smoothstep(0.0, unit * 0.3, d2 - d1)));
      c *= 0.95 + 0.1 * lNoise(m * 40.0);
    } else {
      float row = floor(m.y / course), fy = fract(m.y / course);
      float unitW = unit, x = m.x, lx; vec2 id;
      if (bond == 0) {
        float rep = 1.5 * unit; x += mod(row, 2.0) > 0.5 ? rep * 0.5 : 0.0;
        float ci = floor(x / rep), fx = x - ci * rep;
        if (fx < unit) { lx = fx / unit; id = vec2(ci * 2.0, row); } else { unitW = 0.5 * unit; lx = (fx - unit) / unitW; id = vec2(ci * 2.0 + 1.0, row); }
      } else {
        if (bond == 1) x += mod(row, 2.0) > 0.5 ? 0.5 * unit : 0.0;
        lx = fract(x / unit); id = vec2(floor(x / unit), row);
      }
      if (bond == 4) {
        if (mod(id.x + id.y, 2.0) > 0.5) return mix(laidAt(p, 10).rgb * mix(0.35, 1.0, farMix), farC, farMix);
      }
      float h = lHash(id + seed);
      // Brick comes in batches: a smooth noise along the wall (0..1) pushes runs of units toward the later colours.
      if (bond <= 1) h = clamp(h + lNoise(vec2(m.x * 0.3, 0.0)) * 0.45 - 0.08, 0.0, 0.999);
      c = laidUnit(p, h);
      if (bond <= 1) c *= (0.86 + 0.28 * lHash(id + 3.1)) * (0.97 + 0.06 * lNoise(m * 60.0)) * (1.0 - 0.06 * smoothstep(0.8, 1.0, fy));
      else c *= 0.95 + 0.1 * lNoise(m * 20.0);
      float jx = head / unitW + fw.x / unitW, jy = bed / course + fw.y / course;
      joint = max(1.0 - step(jx, lx), 1.0 - step(jy, fy));
    }
    c = mix(c, laidAt(p, 9).rgb, joint);
    float fade = 1.0 - smoothstep(0.3, 1.2, max(fw.x, fw.y));
    float weather = mix(1.0, 0.84 + 0.34 * (0.5 * lNoise(m * 0.32) + 0.25 * lNoise(m * 0.64) + 0.125 * lNoise(m * 1.28) + 0.125 * lNoise(m * 2.56)), fade);
    float streak = lNoise(vec2(m.x * 1.6, m.y * 0.07));
    c *= weather * (1.0 - fade * prm.y * 1.4 * smoothstep(0.4, 1.0, streak));
    // Walls drift warm or cool over a few storeys: red and blue move apart by
    // a few percent, green stays, so the tone shifts and the brightness holds.
    float tint = 2.0 * lNoise(m * ${LAID_TINT.perM} + vec2(${LAID_TINT.offset[0]}, ${LAID_TINT.offset[1]})) - 1.0;
    c *= 1.0 + fade * tint * vec3(${LAID_TINT.shift}, 0.0, -${LAID_TINT.shift});
    return mix(c, farC, farMix);
  }`;

function withMasonry(m: THREE.MeshStandardMaterial): THREE.MeshStandardMaterial {
  return addShaderPatch(m, "masonry", (shader) => {
    Object.assign(shader.uniforms, masonryUniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute vec3 laid;\nvarying vec3 vLaid;\nvarying vec2 vWallM;")
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvLaid = laid; vWallM = uv;");
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        varying vec3 vLaid; varying vec2 vWallM;
        uniform highp sampler2D laidTable;
        ${MASONRY_FRAGMENT}`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        // A code's table (its style) picks the block of rows, its number the row.
        if (vLaid.x > 0.5 && vLaid.x < ${LAID_PALETTES_MAX}.5 && vLaid.z > 0.5 && vLaid.z < ${LAID_STYLES.length}.5)
          diffuseColor.rgb = diffuse * laidColour(int(vLaid.z - 0.5) * ${LAID_PALETTES_MAX} + int(vLaid.x - 0.5), vLaid.y, vWallM);`);
  });
}

// How rough each wall surface is (ours): laid brick and rubble the roughest, panels and ashlar smoother.
const SURFACE_ROUGHNESS: Record<string, number> = { smooth: 0.85, render: 0.9, ashlar: 0.78, brick: 0.92, panel: 0.62, rustication: 0.82, "lime-rubble": 0.95, boards: 0.88, logs: 0.9 };

const KIT_FINISH: Partial<Record<Slot, [number, number]>> = { stone: [0.95, 0], concrete: [0.95, 0], "bridge kit": [0.6, 0.2], railing: [0.6, 0.2] };

// The building walls laid in a surface of their own are closed solids, every
// face wound outward, and the windows' panes face out of them: their back faces
// lie inside a building and are never in view, so they are not shaded at all.
// The smooth wall's slot is shared with the bridges' and viaducts' laid stone,
// which stays drawn from both sides.
export const closedWall = (kind: string, surface: string | undefined): boolean => kind === "glass" || (kind === "wall" && !!surface && surface !== "smooth");

// One material per slot of the list, made as its kind (a world's list, or every fixed slot once).
// The bridge kit's paint and concrete and the city's stone are the style's own where it gives them.
export function makeChunkMaterials(slots: SlotEntry[] = FIXED_SLOTS, o: { skylineReflection?: boolean; bridges?: { paint: Rgb; concrete: Rgb }; stone?: Rgb } = {}): THREE.MeshStandardMaterial[] {
  const kitColour: Partial<Record<Slot, Rgb>> = { ...(o.bridges ? { "bridge kit": o.bridges.paint, concrete: o.bridges.concrete } : {}), ...(o.stone ? { stone: o.stone } : {}) };
  return slots.map(({ kind: name, surface }) => {
    const shadowless = name === "jet" || name === "clear-glass" || name === "screen";
    let m = withHaze(new THREE.MeshStandardMaterial({
      vertexColors: true, roughness: name === "glass" || name === "landmark glass" ? 0.15 : name === "zinc" ? 0.45 : name === "jet" ? 0.1 : 0.85,
      metalness: name === "glass" || name === "landmark glass" ? 0.35 : name === "zinc" || name === "railing" ? 0.3 : 0,
      side: closedWall(name, surface) ? THREE.FrontSide : THREE.DoubleSide, transparent: name === "jet" || name === "clear-glass", opacity: name === "jet" ? 0.75 : name === "clear-glass" ? 0.4 : 1,
      // Drawn in one pass: the renderer draws a double-sided see-through
      // material back then front, marking it changed before each, so that
      // every frame looked its program up twice over.
      forceSinglePass: true,
    }));
    // The sun sees both faces still, so the shadows stay where they fell.
    if (closedWall(name, surface)) m.shadowSide = THREE.DoubleSide;
    if (surface) m.roughness = SURFACE_ROUGHNESS[surface] ?? m.roughness;
    // The bridge kit's: stone and concrete rough, paint and iron smoother and a little metallic.
    const kit = KIT_FINISH[name];
    if (kit) { m.roughness = kit[0]; m.metalness = kit[1]; }
    m.userData.kind = name;
    const own = kitColour[name];
    m.userData.base = own ? new THREE.Color().setRGB(own[0], own[1], own[2], THREE.SRGBColorSpace) : new THREE.Color(BASE[name]);
    m.userData.slot = name;
    m.userData.shadowless = shadowless;
    // Clear glass takes shadows though it casts none; jets and screens take none.
    m.userData.unshadowed = name === "jet" || name === "screen";
    if (name.startsWith("mural-")) m.map = muralPage(Number(name.slice(6)));
    if (name === "screen") m = withScreens(m);
    if (name === "glass") m = withWindows(m, o.skylineReflection === true);
    if (name === "wall" || name === "landmark wall") m = withMasonry(m);
    if (name === "roof") m = withRoofTiles(m);
    return m;
  });
}

// A generated texture filtered smoothly through its mipmaps.
function mipmapped(t: THREE.DataTexture): THREE.DataTexture {
  t.magFilter = THREE.LinearFilter; t.minFilter = THREE.LinearMipmapLinearFilter; t.generateMipmaps = true;
  t.anisotropy = 4;
  t.needsUpdate = true;
  return t;
}
// A varying that hands the mesh's texture coordinates to the fragment shader,
// declared there beside `fragmentDecl`.
function passUv(shader: { vertexShader: string; fragmentShader: string }, varying: string, fragmentDecl: string): void {
  shader.vertexShader = shader.vertexShader
    .replace("#include <common>", `#include <common>
      varying vec2 ${varying};`)
    .replace("#include <begin_vertex>", `#include <begin_vertex>
      ${varying} = uv;`);
  shader.fragmentShader = shader.fragmentShader.replace("#include <common>", `#include <common>
      varying vec2 ${varying}; ${fragmentDecl}`);
}

// The mural pages, painted once at an eighth of the atlas's size.
export const MURAL_PAGE_SCALE = 8;
let muralPages: ReturnType<typeof paintMuralPages> | undefined;
function muralPage(page: number): THREE.DataTexture {
  muralPages ??= paintMuralPages(MURAL_PAGE_SCALE);
  const t = new THREE.DataTexture(muralPages.pages[page], muralPages.width, muralPages.height, THREE.RGBAFormat);
  t.colorSpace = THREE.SRGBColorSpace;
  return mipmapped(t);
}

// The roof tile texture, made once; roofs count their coordinates in tiles.
let roofTiles: THREE.DataTexture | undefined;
export function roofTileTexture(): THREE.DataTexture {
  return (roofTiles ??= repeating(roofTilePixels(), ROOF_TILE_SIZE));
}
// The roof's colour (from its vertices) shaded by the tiles under its texture coordinates.
function withRoofTiles(m: THREE.MeshStandardMaterial): THREE.MeshStandardMaterial {
  m.userData.roofTiles = true;
  return addShaderPatch(m, "roof-tiles", (shader) => {
    shader.uniforms.roofTileMap = { value: roofTileTexture() };
    passUv(shader, "vRoofUv", "uniform sampler2D roofTileMap;");
    shader.fragmentShader = shader.fragmentShader.replace("#include <color_fragment>", `#include <color_fragment>
        // Roofs of styles without a tile keep coordinates at zero and their plain colour.
        if (abs(vRoofUv.x) + abs(vRoofUv.y) > 1e-5) diffuseColor.rgb *= texture2D(roofTileMap, vRoofUv / ${TILE_REPEAT.toFixed(1)}).r * ${(255 / SHADE_ONE).toFixed(4)};`);
  });
}

// The screens' clock (seconds), moved with the turning parts' and pinned with them.
export const screenUniforms = { screenClock: { value: 0 } };
function withScreens(m: THREE.MeshStandardMaterial): THREE.MeshStandardMaterial {
  return addShaderPatch(m, "screens", (shader) => {
    Object.assign(shader.uniforms, screenUniforms);
    passUv(shader, "vScreenUv", `uniform float screenClock;
        ${SCREEN_FRAGMENT}`);
    shader.fragmentShader = shader.fragmentShader.replace("#include <emissivemap_fragment>", `#include <emissivemap_fragment>
        { vec3 pic = screenPicture(vScreenUv, screenClock); diffuseColor.rgb = pic * 0.2; totalEmissiveRadiance = pic * 1.4; }`);
  });
}

// The look's tint over each slot's own colour; glass follows the window look.
// Midday's hemisphere sky, against which the rooms' daylight is measured.
const MIDDAY_SKY = LOOKS.midday.hemisphereSky;
export function windowDaylight(sky: readonly number[], tint: readonly number[]): [number, number, number] {
  return [0, 1, 2].map((i) => (sky[i] * tint[i]) / MIDDAY_SKY[i]) as [number, number, number];
}

export function applyChunkLook(materials: THREE.MeshStandardMaterial[], tint: number[], hour: number, windowEmissive: number, detail: string, look: WindowLook = WINDOW_LOOK, sky: readonly number[] = MIDDAY_SKY): void {
  materials.forEach((m) => {
    const base = m.userData.base as THREE.Color;
    m.color.setRGB(base.r * tint[0], base.g * tint[1], base.b * tint[2]);
    m.emissiveIntensity = windowEmissive;
  });
  for (const glass of materials.filter((m) => m.userData.kind === "glass")) {
    glass.metalness = detail === "plain" ? 0.35 : 0.5;
    glass.roughness = detail === "plain" ? 0.1 : look.reflection.roughness;
  }
  setWindowLook(look, hour, windowEmissive, detail !== "plain");
  windowUniforms.winDaylight.value.set(...windowDaylight(sky, tint));
}

// The optional per-vertex arrays of a chunk mesh as attributes.
export function addCityAttributes(g: THREE.BufferGeometry, m: ChunkMesh): void {
  if (m.windowKeys) g.setAttribute("windowKey", new THREE.BufferAttribute(m.windowKeys, 3, false));
  if (m.paneSizes) g.setAttribute("paneSize", new THREE.BufferAttribute(m.paneSizes, 2, false));
  if (m.laid) g.setAttribute("laid", new THREE.BufferAttribute(m.laid, 3, false));
}

// Turning landmark parts: a wheel turned about its axle and gondolas moved
// (never turned) to their centres, by the scene's clock (which may be pinned).
// Every gondola hangs upright while the wheel turns, so each moves by its
// centre alone: the gondolas of a wheel are drawn as one mesh per material
// (a draw for all of them rather than one for each), their vertices moved
// with their centres every frame.
function repeated(m: ChunkMesh, n: number): ChunkMesh {
  const v = m.positions.length / 3;
  const rep = <T extends Float32Array | Uint8Array | Int16Array>(a: T, make: (len: number) => T): T => { const out = make(a.length * n); for (let i = 0; i < n; i++) out.set(a, i * a.length); return out; };
  const indices = v * n - 1 >= 65535 ? new Uint32Array(m.indices.length * n) : new Uint16Array(m.indices.length * n);
  for (let i = 0; i < n; i++) for (let k = 0; k < m.indices.length; k++) indices[i * m.indices.length + k] = m.indices[k] + i * v;
  return {
    material: m.material, positions: rep(m.positions, (l) => new Float32Array(l)), colors: rep(m.colors, (l) => new Uint8Array(l)), uvs: rep(m.uvs, (l) => new Float32Array(l)), normals: rep(m.normals, (l) => new Int16Array(l)), indices,
    ...(m.windowKeys ? { windowKeys: rep(m.windowKeys, (l) => new Uint8Array(l)) } : {}), ...(m.paneSizes ? { paneSizes: rep(m.paneSizes, (l) => new Uint8Array(l)) } : {}), ...(m.laid ? { laid: rep(m.laid, (l) => new Uint8Array(l)) } : {}),
  };
}

interface Gondolas { base: Float32Array[]; meshes: THREE.Mesh[] }

export class TurningParts {
  // `angle`: the angle the wheel was last turned to (NaN before its first).
  private parts = new Map<number, { group: THREE.Group; wheel: THREE.Object3D; about: THREE.Vector3; period: number; centres: Float32Array; gondolas: Gondolas; axle: THREE.Vector3; angle: number }[]>();
  pinned?: number;
  constructor(private readonly scene: THREE.Object3D, private readonly materials: THREE.MeshStandardMaterial[], private readonly geometry: (m: ChunkMesh) => THREE.BufferGeometry) {}
  install(chunk: number, parts: TurningPart[] | undefined): void {
    this.evict(chunk);
    if (!parts?.length) return;
    this.parts.set(chunk, parts.map((t) => {
      const group = new THREE.Group();
      group.position.set(t.axle[0], t.axle[1], t.axle[2]);
      const wheel = new THREE.Group();
      for (const m of t.wheel) wheel.add(new THREE.Mesh(this.geometry(m), this.materials[m.material]));
      group.add(wheel);
      const n = t.gondolaCentres.length / 3;
      const gondolas: Gondolas = { base: [], meshes: [] };
      if (n > 0) for (const m of t.gondola) {
        const g = this.geometry(repeated(m, n));
        (g.getAttribute("position") as THREE.BufferAttribute).setUsage(THREE.DynamicDrawUsage);
        const mesh = new THREE.Mesh(g, this.materials[m.material]);
        gondolas.base.push(m.positions);
        gondolas.meshes.push(mesh);
        group.add(mesh);
      }
      this.scene.add(group);
      const about = new THREE.Vector3(t.about[0], t.about[1], t.about[2]).normalize();
      return { group, wheel, about, period: t.period_s, centres: t.gondolaCentres, gondolas, axle: new THREE.Vector3(t.axle[0], t.axle[1], t.axle[2]), angle: NaN };
    }));
    this.animate(this.last);
  }
  evict(chunk: number): void {
    for (const p of this.parts.get(chunk) ?? []) {
      p.group.removeFromParent();
      p.group.traverse((o) => { if (o instanceof THREE.Mesh) o.geometry.dispose(); });
    }
    this.parts.delete(chunk);
  }
  private last = 0;
  private q = new THREE.Quaternion();
  private v = new THREE.Vector3();
  animate(seconds: number): void {
    this.last = seconds;
    const clock = this.pinned ?? seconds;
    screenUniforms.screenClock.value = clock;
    for (const list of this.parts.values()) for (let j = 0; j < list.length; j++) {
      const p = list[j];
      const angle = 2 * Math.PI * (((clock / p.period) % 1) + 1) % (2 * Math.PI);
      // A wheel at the angle it was last turned to (a held clock) keeps its gondolas' vertices, and nothing is sent again.
      if (angle === p.angle) continue;
      p.angle = angle;
      this.q.setFromAxisAngle(p.about, angle);
      p.wheel.quaternion.copy(this.q);
      const n = p.centres.length / 3;
      for (let k = 0; k < p.gondolas.meshes.length; k++) {
        const base = p.gondolas.base[k], attr = p.gondolas.meshes[k].geometry.getAttribute("position") as THREE.BufferAttribute, out = attr.array as Float32Array;
        for (let i = 0; i < n; i++) {
          this.v.set(p.centres[3 * i], p.centres[3 * i + 1], p.centres[3 * i + 2]).applyQuaternion(this.q);
          const from = i * base.length;
          for (let e = 0; e < base.length; e += 3) { out[from + e] = base[e] + this.v.x; out[from + e + 1] = base[e + 1] + this.v.y; out[from + e + 2] = base[e + 2] + this.v.z; }
        }
        attr.needsUpdate = true;
      }
    }
  }
  get count(): number { return [...this.parts.values()].reduce((a, l) => a + l.length, 0); }
  angleOf(chunk: number, i = 0): THREE.Quaternion | undefined { return this.parts.get(chunk)?.[i]?.wheel.quaternion; }
  // Where a wheel's gondola hangs now, from the axle (its first vertex's offset taken away).
  gondolaOffset(chunk: number, gondola: number, i = 0): THREE.Vector3 | undefined {
    const p = this.parts.get(chunk)?.[i];
    const mesh = p?.gondolas.meshes[0];
    if (!p || !mesh || gondola >= p.centres.length / 3) return undefined;
    const base = p.gondolas.base[0], out = mesh.geometry.getAttribute("position").array as Float32Array, at = gondola * base.length;
    return new THREE.Vector3(out[at] - base[0], out[at + 1] - base[1], out[at + 2] - base[2]);
  }
}

// One empty triangle per chunk material, so that the view's first compile
// (when the terrain comes) builds their programs before any chunk does; the
// scene drops them when its first chunk is installed.
export function warmChunkMaterials(materials: THREE.MeshStandardMaterial[]): THREE.Group {
  const group = new THREE.Group();
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.Float32BufferAttribute([0, -1e4, 0, 0, -1e4, 0, 0, -1e4, 0], 3));
  g.setAttribute("normal", new THREE.Float32BufferAttribute([0, 1, 0, 0, 1, 0, 0, 1, 0], 3));
  g.setAttribute("color", new THREE.Float32BufferAttribute([1, 1, 1, 1, 1, 1, 1, 1, 1], 3));
  g.setAttribute("uv", new THREE.Float32BufferAttribute([0, 0, 0, 0, 0, 0], 2));
  for (const m of materials) {
    const mesh = new THREE.Mesh(g, m);
    mesh.frustumCulled = false;
    mesh.castShadow = !m.userData.shadowless;
    mesh.receiveShadow = !m.userData.unshadowed;
    group.add(mesh);
  }
  return group;
}
