// What the scene builds once when it is made: the ways' ribbons merged per
// square of the world, the water bodies with their surface and mirror, and
// the edge fog of the few city worlds that take it.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { World } from "../world/read";
import type { Look } from "./looks";
import type { WorldContext } from "./protocol";
import { hazeUniforms, withHaze } from "./shaders";
import { withContactShadow } from "./contact-shadow";
import { APRON_ORDER, BAND_COLOURS, buildJunctions, buildWays, groundSamplerIn, joinWays, type JoinedWays, type WayPiece, type WaySlot } from "./ways";
import { EDGE_FOG_CELL_M, edgeFogGrid, takesEdgeFog } from "./edge-fog";
import type { WaterBody } from "./water";
import { WaterReflection, type CoarseInMirror, type WaterBox } from "./water-reflection";
import { setWaterGround, setWaterPalette, WATER_QUALITY, waterBodyArrays, waterGroundMap, waterUniforms, withWaterSurface } from "./water-surface";
import { addStill } from "./scene-meshes";
import { withWayWear } from "./way-wear";
import { streamArrays, weirOutline, type StreamRecord, type WeirRecord } from "./streams";
import { styleOf, type CityStyle } from "./city/styles";

// The stone of weirs: the city style's quay stone.
export function weirStoneOf(style: Pick<CityStyle, "quays">): THREE.Color {
  return new THREE.Color().setRGB(...style.quays.stone, THREE.SRGBColorSpace);
}

export class WaysAndWater {
  private waterMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x3a6ea5, roughness: 0.15, metalness: 0.5 }));
  private waterSurface = withWaterSurface(withHaze(new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.08, metalness: 0.35 })));
  private waterMeshes: THREE.Mesh[] = [];
  // The banks, sills and white water, dropped when the water is built again.
  private streamMeshes: THREE.Mesh[] = [];
  private waterBoxes: WaterBox[] = [];
  private waterGround?: THREE.DataTexture;
  private reflection?: WaterReflection;
  private edgeFogTexture?: THREE.DataTexture;
  private bankMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x5e5343, roughness: 1, polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -2 }));
  private weirMaterial: THREE.MeshStandardMaterial;
  // One pass for both faces: a sheet that writes no depth needs no back-then-front order, and a two-pass draw looks its program up twice a frame.
  private whiteWaterMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0xf4f7f8, roughness: 0.6, transparent: true, opacity: 0.8, depthWrite: false, side: THREE.DoubleSide, forceSinglePass: true }));
  // Way wear is skipped in arena worlds.
  readonly wearOn = { value: 1 };
  streamsDrawn = 0;
  weirsDrawn = 0;

  // Weirs are laid in the city style's quay stone.
  constructor(private readonly world: World, private readonly scene: THREE.Scene, private waterQuality: string, vernacular?: string) {
    this.wearOn.value = world.kind === "arena" ? 0 : 1;
    this.weirMaterial = withHaze(new THREE.MeshStandardMaterial({ color: weirStoneOf(styleOf(vernacular, world.vernacular_default)), roughness: 0.9 }));
  }

  // ---- ways ---------------------------------------------------------------
  buildWayMeshes(): void {
    const pieces = [...buildWays(this.world), ...buildJunctions(this.world)];
    // Every way in one mesh laid in draw order (one draw, not one per order,
    // colour and square of the world), its colours per vertex; split only
    // where the pavements' aprons are laid between the kerbs of the ground
    // level and the ways under it.
    const slotOf = (p: WayPiece) => {
      const key = `${p.kind}:${p.colour}`;
      let at = this.slotKeys.get(key);
      if (at === undefined) { at = this.slots.length; this.slotKeys.set(key, at); this.slots.push({ kind: p.kind, colour: p.colour }); }
      return at;
    };
    const joins = joinWays(pieces, slotOf, [APRON_ORDER]);
    this.slotColours = this.slots.map((s) => new THREE.Color(s.colour).toArray() as [number, number, number]);
    for (const j of joins) {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.Float32BufferAttribute(j.positions, 3));
      g.setAttribute("color", new THREE.Float32BufferAttribute(new Float32Array(j.tints.length), 3));
      g.setAttribute("wear", new THREE.Float32BufferAttribute(j.wear, 4));
      const all = new THREE.BufferAttribute(new Uint32Array(j.indices), 1), seen = new THREE.BufferAttribute(new Uint32Array(j.seenIndices), 1);
      g.setIndex(all);
      g.computeVertexNormals();
      const nrm = g.attributes.normal as THREE.BufferAttribute;
      for (let i = 0; i < nrm.count; i++) if (nrm.getY(i) < 0) nrm.setXYZ(i, -nrm.getX(i), -nrm.getY(i), -nrm.getZ(i));
      const mesh = new THREE.Mesh(g, this.wayMaterial);
      mesh.renderOrder = j.order;
      mesh.receiveShadow = true;
      mesh.name = "ways";
      addStill(this.scene, mesh);
      this.wayMeshes.push(mesh);
      this.joins.push({ mesh, join: j, all, seen });
    }
    this.unseenPieces = joins.reduce((n, j) => n + j.unseenPieces, 0);
    this.colourWays();
    this.showUnseen(this.unseenShown);
  }

  // After an edit of the world's ways: the old meshes dropped and the ways built again, coloured
  // by the look last applied.
  rebuildWayMeshes(): void {
    for (const m of this.wayMeshes) { m.removeFromParent(); m.geometry.dispose(); }
    this.wayMeshes = [];
    this.joins = [];
    this.buildWayMeshes();
    if (this.lastLook) this.applyLook(...this.lastLook);
  }
  private lastLook?: [Look, number[]];

  // One material for every way: its colour white, each vertex's its slot's colour under its piece's tint.
  private wayMaterial = withWayWear(withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: 0xffffff, vertexColors: true, roughness: 0.95, depthWrite: false, side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -4 }))), this.wearOn);
  readonly wayMaterials = new Map<string, THREE.MeshStandardMaterial>([["ways", this.wayMaterial]]);
  private slotKeys = new Map<string, number>();
  private slots: WaySlot[] = [];
  private slotColours: [number, number, number][] = [];
  private joins: { mesh: THREE.Mesh; join: JoinedWays; all: THREE.BufferAttribute; seen: THREE.BufferAttribute }[] = [];

  // Each vertex's colour: its slot's colour under its piece's tint.
  private colourWays(): void {
    for (const { mesh, join } of this.joins) {
      const c = mesh.geometry.getAttribute("color") as THREE.BufferAttribute, out = c.array as Float32Array;
      for (let v = 0; v < join.slots.length; v++) {
        const s = this.slotColours[join.slots[v]];
        for (let k = 0; k < 3; k++) out[3 * v + k] = s[k] * join.tints[3 * v + k];
      }
      c.needsUpdate = true;
    }
  }

  // Every way mesh: ribbons lying on the ground, which the mirror below the water would see from underneath.
  private wayMeshes: THREE.Mesh[] = [];

  // The way spans the rider never sees: laid in the ways' meshes, drawn only while unseen items are.
  private unseenPieces = 0;
  private unseenShown = true;
  showUnseen(on: boolean): void {
    this.unseenShown = on;
    for (const { mesh, all, seen } of this.joins) if (mesh.geometry.index !== (on ? all : seen)) mesh.geometry.setIndex(on ? all : seen);
  }

  get unseenWayPieces(): number {
    return this.unseenPieces;
  }

  // Whether the ways' meshes draw their unseen spans now (for the harness).
  get unseenWaysDrawn(): boolean {
    return this.joins.some(({ mesh, join, all }) => join.unseenPieces > 0 && mesh.geometry.index === all);
  }

  // The ways' meshes as laid (for the harness).
  get wayJoins(): readonly { mesh: THREE.Mesh; join: JoinedWays }[] {
    return this.joins;
  }

  // ---- edge fog -------------------------------------------------------------
  // A few city worlds fog out their ground away from the route (see edge-fog.ts).
  buildEdgeFog(routeId: string | undefined): void {
    hazeUniforms.edgeFogOn.value = 0;
    hazeUniforms.edgeFogMap.value = null;
    if (!takesEdgeFog(routeId) || this.world.kind === "arena") return;
    const grid = edgeFogGrid(this.world);
    if (!grid) return;
    const t = new THREE.DataTexture(grid.data, grid.cols, grid.rows, THREE.RedFormat, THREE.UnsignedByteType);
    t.magFilter = t.minFilter = THREE.LinearFilter;
    t.needsUpdate = true;
    this.edgeFogTexture = t;
    hazeUniforms.edgeFogMap.value = t;
    hazeUniforms.edgeFogOrigin.value.set(grid.originX, grid.originZ);
    hazeUniforms.edgeFogSize.value.set(grid.cols * EDGE_FOG_CELL_M, grid.rows * EDGE_FOG_CELL_M);
    hazeUniforms.edgeFogOn.value = 1;
  }

  get edgeFogOn(): boolean {
    return hazeUniforms.edgeFogOn.value > 0.5 && hazeUniforms.edgeFogMap.value === this.edgeFogTexture;
  }

  // ---- water ----------------------------------------------------------------
  // The world's water bodies as one mesh (and its streams' water as one, their banks as one): one material, a draw each.
  private addWater(list: THREE.BufferGeometry[], material: THREE.Material, renderOrder = 0): THREE.Mesh | undefined {
    if (!list.length) return undefined;
    const g = list.length === 1 ? list[0] : mergeGeometries(list);
    if (!g) throw new Error("water pieces of unlike vertex streams");
    if (g !== list[0]) for (const piece of list) piece.dispose();
    g.computeBoundingSphere();
    const mesh = new THREE.Mesh(g, material);
    mesh.receiveShadow = true;
    mesh.renderOrder = renderOrder;
    addStill(this.scene, mesh);
    return mesh;
  }

  buildWater(ctx: WorldContext): void {
    const pieces: THREE.BufferGeometry[] = [];
    for (const body of (this.world.water ?? []) as WaterBody[]) {
      const a = waterBodyArrays(body);
      if (!a) continue;
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.BufferAttribute(a.positions, 3));
      g.setAttribute("level", new THREE.BufferAttribute(a.level, 1));
      g.setAttribute("edge", new THREE.BufferAttribute(a.edge, 1));
      g.setAttribute("flow", new THREE.BufferAttribute(a.flow, 2));
      g.setIndex(new THREE.BufferAttribute(a.indices, 1));
      g.computeVertexNormals();
      pieces.push(g);
      this.waterBoxes.push(a.box);
    }
    const water = this.addWater(pieces, this.currentWaterMaterial());
    if (water) this.waterMeshes.push(water);
    // The drawn ground under the water, for the surface's shallows.
    const bodies = (this.world.water ?? []) as WaterBody[];
    if (this.waterBoxes.length) {
      const b = this.waterBoxes;
      const ground = groundSamplerIn(this.world, Math.min(...b.map((x) => x[0])), Math.min(...b.map((x) => x[2])), Math.max(...b.map((x) => x[3])), Math.max(...b.map((x) => x[5])));
      this.waterGround = setWaterGround(waterGroundMap(bodies, ctx.step, ground));
    }
  }

  // Streams as water ribbons with their banks, and the weirs across them.
  buildStreams(groundAt: (x: number, z: number) => number | undefined): void {
    const streams = (this.world.streams ?? []) as StreamRecord[];
    const banks: THREE.BufferGeometry[] = [], waters: THREE.BufferGeometry[] = [];
    for (const s of streams) {
      const a = streamArrays(s, groundAt);
      if (!a) continue;
      const bank = new THREE.BufferGeometry();
      bank.setAttribute("position", new THREE.BufferAttribute(a.bank.positions, 3));
      bank.setIndex(new THREE.BufferAttribute(a.bank.indices, 1));
      bank.computeVertexNormals();
      banks.push(bank);
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.BufferAttribute(a.water.positions, 3));
      g.setAttribute("level", new THREE.BufferAttribute(a.water.level, 1));
      g.setAttribute("edge", new THREE.BufferAttribute(a.water.edge, 1));
      g.setAttribute("flow", new THREE.BufferAttribute(a.water.flow, 2));
      g.setIndex(new THREE.BufferAttribute(a.water.indices, 1));
      g.computeVertexNormals();
      waters.push(g);
      this.streamsDrawn++;
    }
    const bankMesh = this.addWater(banks, this.bankMaterial, -0.5);          // the banks before the water
    if (bankMesh) this.streamMeshes.push(bankMesh);
    const water = this.addWater(waters, this.currentWaterMaterial());
    if (water) this.waterMeshes.push(water);
    for (const w of (this.world.weirs ?? []) as WeirRecord[]) {
      const o = weirOutline(w, streams, groundAt);
      if (!o) continue;
      const [a, b, , d] = o.sill;
      const along = Math.hypot(b[0] - a[0], b[1] - a[1]), across = Math.hypot(d[0] - a[0], d[1] - a[1]);
      const sill = new THREE.BoxGeometry(along, o.top - o.bottom, across);
      const sillMesh = new THREE.Mesh(sill, this.weirMaterial);
      sillMesh.position.set((o.sill[0][0] + o.sill[2][0]) / 2, (o.top + o.bottom) / 2, (o.sill[0][1] + o.sill[2][1]) / 2);
      sillMesh.rotation.y = -Math.atan2(b[1] - a[1], b[0] - a[0]);
      sillMesh.castShadow = sillMesh.receiveShadow = true;
      // Drawn by the first frame whatever the view, so that its programs (the
      // sun's depth one too) are built with the first frame's; culled as any
      // other part after that first drawing in a view, or it would cost a draw
      // in every pass, the sun's and the mirror's too, wherever the rider is.
      sillMesh.frustumCulled = false;
      sillMesh.onAfterRender = (_r, _s, camera) => {
        if (camera.userData.mirror === true) return;
        sillMesh.frustumCulled = true;
        sillMesh.onAfterRender = () => {};
      };
      sillMesh.name = "weir";
      addStill(this.scene, sillMesh);
      this.streamMeshes.push(sillMesh);
      const white = new THREE.BufferGeometry();
      white.setAttribute("position", new THREE.Float32BufferAttribute(o.white.flat(), 3));
      white.setIndex([0, 1, 2, 0, 2, 3]);
      white.computeVertexNormals();
      const whiteMesh = new THREE.Mesh(white, this.whiteWaterMaterial);
      whiteMesh.renderOrder = 3;
      addStill(this.scene, whiteMesh);
      this.streamMeshes.push(whiteMesh);
      this.weirsDrawn++;
    }
  }

  // A water edit: the bodies, streams, banks and weirs and the ground map
  // under the water are built again from the world (the caller has put the
  // edit into it and into the context).
  rebuildWater(ctx: WorldContext, groundAt: (x: number, z: number) => number | undefined): void {
    for (const mesh of [...this.waterMeshes, ...this.streamMeshes]) { mesh.removeFromParent(); mesh.geometry.dispose(); }
    this.waterMeshes = [];
    this.streamMeshes = [];
    this.waterBoxes = [];
    this.streamsDrawn = this.weirsDrawn = 0;
    if (this.waterGround && waterUniforms.waterGround.value === this.waterGround) setWaterGround(undefined);
    else this.waterGround?.dispose();
    this.waterGround = undefined;
    this.buildWater(ctx);
    this.buildStreams(groundAt);
  }

  // "basic" water is a plain material; every other quality the animated surface.
  private currentWaterMaterial(): THREE.MeshStandardMaterial {
    if (this.waterQuality === "basic") return this.waterMaterial;
    waterUniforms.waterQuality.value = WATER_QUALITY[this.waterQuality as keyof typeof WATER_QUALITY] ?? 1;
    return this.waterSurface;
  }

  setWaterQuality(q: string): void {
    this.waterQuality = q;
    const m = this.currentWaterMaterial();
    for (const mesh of this.waterMeshes) mesh.material = m;
  }

  // Each frame before the world is drawn, at water quality "high" only: the
  // world mirrored in the nearest water body, for the water surface to show.
  // Left out of the mirror: the water itself, the ways (flat on the ground, the
  // mirror would see their undersides through the ground it culls) and
  // `unreflected` (ground cover: a fringe under a pixel there).
  drawReflection(renderer: THREE.WebGLRenderer, camera: THREE.PerspectiveCamera, unreflected: readonly THREE.Object3D[] = [], coarse: readonly CoarseInMirror[] = []): void {
    if (this.waterQuality !== "high" || !this.waterBoxes.length) { this.reflection?.off(); return; }
    this.reflection ??= new WaterReflection();
    this.reflection.render(renderer, this.scene, camera, this.waterBoxes, [...this.waterMeshes, ...this.wayMeshes, ...unreflected], coarse);
  }

  // Whether the water surface reads the ground map under it (for the harness).
  get groundMapped(): boolean {
    return this.waterGround !== undefined && waterUniforms.waterGround.value === this.waterGround && waterUniforms.waterGroundOn.value === 1;
  }

  // The water's mirror camera while a reflection is drawn (the sun's map is drawn for it too).
  get mirrorCamera(): THREE.PerspectiveCamera | undefined {
    return this.reflectedLevel !== undefined ? this.reflection?.mirror : undefined;
  }

  // The water level mirrored in this frame, if any (for the harness).
  get reflectedLevel(): number | undefined {
    return this.waterQuality === "high" ? this.reflection?.level : undefined;
  }

  // ---- the look ---------------------------------------------------------------
  applyLook(fitted: Look, tint: number[]): void {
    this.lastLook = [fitted, tint];
    const palette = fitted.wayPalette;
    this.slotColours = this.slots.map(({ kind, colour }) => {
      // The ridden path takes its own band's colour of the look (a cycleway's or a footway's).
      const c = kind === "road" ? palette.carriage : kind === "path" ? (colour === BAND_COLOURS.cycle ? palette.cycle : palette.foot)
        : kind === "kerb" ? palette.kerb : kind === "markings" ? palette.markings : new THREE.Color(colour).toArray().map((v, i) => v * tint[i]);
      return [c[0], c[1], c[2]];
    });
    this.colourWays();
    if (this.waterQuality === "basic") this.waterMaterial.color.setHex(0x3a6ea5);
    else this.waterMaterial.color.setRGB(...fitted.waterPalette.shallow);
    setWaterPalette(fitted.waterPalette.shallow, fitted.waterPalette.deep);
  }

  dispose(): void {
    if (this.edgeFogTexture && hazeUniforms.edgeFogMap.value === this.edgeFogTexture) { hazeUniforms.edgeFogOn.value = 0; hazeUniforms.edgeFogMap.value = null; }
    this.edgeFogTexture?.dispose();
    this.reflection?.dispose();
    this.reflection = undefined;
    if (this.waterGround && waterUniforms.waterGround.value === this.waterGround) setWaterGround(undefined);
    else this.waterGround?.dispose();
    this.waterGround = undefined;
  }
}
