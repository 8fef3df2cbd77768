// The pavement squares within reach of the rider and the one texture array
// of every paving the world lays, with the pavement material that draws it.

import * as THREE from "three";
import { centrelineAt, pavementKey, pavingTexturesKey } from "./keys";
import type { Delivered } from "./service";
import { addShaderPatch, withHaze } from "./shaders";
import { withContactShadow } from "./contact-shadow";
import { APRON_ORDER, BAND_COLOURS } from "./ways";
import { buildPavementChunk, wantedPavements, type PavementDelivery } from "./pavement";
import { buildPavingTextures, defaultPavingOf, pavingLayers, pavingTextureSize, type PavingTextures } from "./paving";
import { pavingLookOf } from "./city-styles";
import { chunkGeometry } from "./scene-meshes";
import { deliveredOf, failureOf, type StreamHost } from "./stream-host";

// Pavements take their paving's texture layer (vertex green) where the
// vertex flags say so (red), repeated every paving period.
function withPaving<T extends THREE.Material>(material: T, uniforms: Record<string, THREE.IUniform>): T {
  return addShaderPatch(material, "paving", (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute vec2 pavingUv;\nvarying vec2 vPavingUv;")
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvPavingUv = pavingUv;");
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        precision highp sampler2DArray;
        uniform sampler2DArray pavingMap;
        uniform float pavingOn;
        uniform float pavingPeriods[64];
        uniform vec3 pavingKerbstones[64];
        uniform vec3 pavingAverages[64];
        uniform vec3 pavingTint;
        varying vec2 vPavingUv;`)
      // Kerbstones (blue 0) take their style's kerbstone colour; tops take
      // the texture, or the paving's average colour until it has come.
      .replace("#include <color_fragment>", `
        #ifdef USE_COLOR
          float pavingLayer = floor(vColor.g * 255.0 + 0.5);
          if (vColor.r > 0.5 && pavingLayer < 254.5) {
            int pavingIndex = int(pavingLayer / 2.0);
            if (vColor.b < 0.5) diffuseColor.rgb = pavingKerbstones[pavingIndex];
            else if (pavingOn > 0.5) diffuseColor.rgb = texture(pavingMap, vec3(vPavingUv / pavingPeriods[pavingIndex], pavingLayer)).rgb;
            else diffuseColor.rgb = pavingAverages[pavingIndex];
            diffuseColor.rgb *= pavingTint;
          }
        #endif`);
  });
}

const FOOT = new THREE.Color(BAND_COLOURS.foot), CARRIAGE = new THREE.Color(BAND_COLOURS.carriage);

export class PavementStream {
  private pavements = new Map<string, THREE.Mesh[]>();
  private asked = new Set<string>();
  private failed = new Set<string>();
  // Whether the squares drawn leave out the pieces the rider never sees.
  private seenOnly?: boolean;
  private uniforms = {
    pavingMap: { value: null as THREE.DataArrayTexture | null }, pavingOn: { value: 0 }, pavingPeriods: { value: new Array<number>(64).fill(1) },
    pavingKerbstones: { value: Array.from({ length: 64 }, () => new THREE.Color()) }, pavingAverages: { value: Array.from({ length: 64 }, () => new THREE.Color()) },
    // The look's tint over the pavings' own colours (the material's colour carries it for the rest).
    pavingTint: { value: new THREE.Vector3(1, 1, 1) },
  };
  private textures?: { size: number; texture: THREE.DataArrayTexture };
  private askedSize?: number;
  private texturesFailed = false;
  private layerPairs?: [string, number][];
  readonly pavementMaterial = withPaving(withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: BAND_COLOURS.foot, vertexColors: true, roughness: 0.95, polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -2 }))), this.uniforms);
  readonly apronMaterial = withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: BAND_COLOURS.carriage, roughness: 0.95, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -4 })));

  constructor(private readonly host: StreamHost) {
    this.applyPavingLooks();
  }

  // The look's tint: the foot colour, the city's kerbstones and pavings, and the aprons' carriage colour under it.
  tint(tint: readonly number[]): void {
    this.uniforms.pavingTint.value.set(tint[0], tint[1], tint[2]);
    this.pavementMaterial.color.setRGB(FOOT.r * tint[0], FOOT.g * tint[1], FOOT.b * tint[2]);
    this.apronMaterial.color.setRGB(CARRIAGE.r * tint[0], CARRIAGE.g * tint[1], CARRIAGE.b * tint[2]);
  }

  // Pavements whose jobs failed, built here although a service lives.
  get failedCount(): number { return this.failed.size; }

  get loaded(): number {
    return this.pavements.size;
  }

  get textureSize(): number | undefined {
    return this.textures?.size;
  }

  forget(): void {
    this.asked.clear();
    this.askedSize = undefined;
    this.failed.clear();
  }

  // Pavement squares within reach of the rider: asked of the worker all at
  // once, nearest first; without one, one square is built here per pass.
  stream(d: number, deliveries: Delivered[]): void {
    const host = this.host, world = host.world, service = host.service;
    if (world.kind === "arena" || !world.pavements?.length) return;
    const at = centrelineAt(world, d);
    if (!at) return;
    const wanted = wantedPavements(world, at.x, at.z);
    host.wanted.pavements = wanted.length;
    const keyOf = (p: { chunk_x: number; chunk_z: number; tile?: number }) => pavementKey(p.chunk_x, p.chunk_z, p.tile ?? 0);
    const wantedKeys = new Set(wanted.map(keyOf));
    // The pieces the rider never sees are left out while unseen items are skipped; a change rebuilds every square.
    const seenOnly = !host.unseenDrawn;
    if (seenOnly !== this.seenOnly) {
      for (const key of [...this.pavements.keys()]) this.drop(key);
      for (const key of this.asked) service?.cancel(key);
      this.asked.clear();
      this.seenOnly = seenOnly;
    }
    for (const key of [...this.pavements.keys()]) if (!wantedKeys.has(key)) this.drop(key);
    for (const key of [...this.asked]) if (!wantedKeys.has(key)) { service?.cancel(key); this.asked.delete(key); }
    for (const del of deliveries) {
      this.asked.delete(del.key);
      const delivery = deliveredOf<PavementDelivery>(del);
      if (!delivery) {
        host.log(`build worker: pavement ${del.key} failed (${failureOf(del)}) — building it here`);
        this.failed.add(del.key);
        continue;
      }
      if (wantedKeys.has(del.key) && !this.pavements.has(del.key) && (del.job.request as { seenOnly?: boolean }).seenOnly === (seenOnly || undefined)) this.install(del.key, delivery);
    }
    this.streamTextures(deliveries.filter((x) => x.job.type === "paving-textures"));
    let builtHere = false;
    for (const p of wanted) {
      const key = keyOf(p);
      if (this.pavements.has(key)) continue;
      const layers = (this.layerPairs ??= Object.entries(pavingLayers(this.pavingIds, world.vernacular_default)));
      const request = { chunk_x: p.chunk_x, chunk_z: p.chunk_z, tile: p.tile ?? 0, layers, ...(seenOnly ? { seenOnly: true } : {}) };
      if (service && !this.failed.has(key)) {
        if (!this.asked.has(key)) { service.request(key, { type: "pavement", request }); this.asked.add(key); }
        host.waiting = true;
        continue;
      }
      if (builtHere) { host.pending = true; continue; }
      builtHere = true;
      this.install(key, buildPavementChunk(world, request) ?? { kinds: [], meshes: [], spheres: [], ms: 0 });
    }
  }

  // One texture array of every paving the world's pavements lay, asked once
  // per size; a new size (ground detail "high" or back) drops the old one.
  private streamTextures(deliveries: Delivered[]): void {
    const host = this.host;
    const size = pavingTextureSize(host.groundDetail);
    for (const del of deliveries) {
      const delivery = deliveredOf<PavingTextures>(del);
      if (delivery?.size === size) this.installTextures(delivery);
      else if (!delivery) {
        host.log(`build worker: paving textures ${del.key} failed (${failureOf(del)}) — drawing them here`);
        this.texturesFailed = true;
        this.askedSize = undefined;
      }
    }
    if (this.textures?.size === size || this.askedSize === size) return;
    const request = { ids: this.pavingIds, vernacular: host.world.vernacular_default, size };
    this.askedSize = size;
    if (host.service && !this.texturesFailed) host.service.request(pavingTexturesKey(size), { type: "paving-textures", request });
    else this.installTextures(buildPavingTextures(request));
  }

  // The city style's looks of the pavings this world lays, known before
  // their textures come: kerbstone and average colours per layer, and the
  // roughness of the first paving laid (else the style's default).
  private applyPavingLooks(): void {
    const style = this.host.world.vernacular_default;
    for (const [id, layer] of Object.entries(pavingLayers(this.pavingIds, style))) {
      if (layer / 2 >= 64) continue;
      const look = pavingLookOf(style, id);
      this.uniforms.pavingKerbstones.value[layer / 2].setRGB(...look.kerbstone, THREE.SRGBColorSpace);
      this.uniforms.pavingAverages.value[layer / 2].setRGB(...look.average, THREE.SRGBColorSpace);
    }
    this.pavementMaterial.roughness = pavingLookOf(style, this.pavingIds[0] ?? defaultPavingOf(style)).roughness;
  }

  private get pavingIds(): string[] {
    return [...new Set((this.host.world.pavements ?? []).flatMap((p: { paving_table?: string[] }) => p.paving_table ?? []))] as string[];
  }

  private installTextures(t: PavingTextures): void {
    this.textures?.texture.dispose();
    const texture = new THREE.DataArrayTexture(t.data, t.size, t.size, t.depth);
    texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
    texture.magFilter = THREE.LinearFilter;
    texture.minFilter = THREE.LinearMipmapLinearFilter;
    texture.generateMipmaps = true;
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.needsUpdate = true;
    this.textures = { size: t.size, texture };
    for (const [id, layer] of Object.entries(t.layerOf)) if (layer / 2 < 64) this.uniforms.pavingPeriods.value[layer / 2] = t.periods[id];
    this.uniforms.pavingMap.value = texture;
    this.uniforms.pavingOn.value = 1;
  }

  private install(key: string, delivery: PavementDelivery): void {
    this.drop(key);
    const meshes = delivery.meshes.map((m, i) => {
      const apron = delivery.kinds[i] === "apron";
      const g = chunkGeometry(m, delivery.spheres[i]);
      g.setAttribute("pavingUv", g.attributes.uv);
      const mesh = new THREE.Mesh(g, apron ? this.apronMaterial : this.pavementMaterial);
      mesh.castShadow = !apron;
      mesh.receiveShadow = true;
      if (apron) mesh.renderOrder = APRON_ORDER;
      this.host.addStreamed(mesh);
      return mesh;
    });
    this.pavements.set(key, meshes);
  }

  private drop(key: string): void {
    for (const o of this.pavements.get(key) ?? []) { o.removeFromParent(); o.geometry.dispose(); }
    this.pavements.delete(key);
  }

  dispose(): void {
    for (const key of [...this.pavements.keys()]) this.drop(key);
    this.textures?.texture.dispose();
    this.textures = undefined;
  }
}
