import { describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import { FigureRiderModels, RiderFigure, type FigureContext, type Template } from "./figure";
import { AvatarRig } from "./rig";
import { loadRichBody, type RichIo } from "./rich";
import { diskTemplate, loadModel } from "./fixture.test-helpers";
import { plainKit } from "../kit/catalogue";

const spheres = (f: RiderFigure) => { const s: THREE.Sphere[] = []; f.drawn!.group.traverse((o) => { if (o instanceof THREE.SkinnedMesh) s.push(o.boundingSphere!); }); return s; };
const contextOf = (template: Template): FigureContext => ({ template, bikeFor: () => template.race });

describe("a rider given another template", () => {
  it("builds its levels again from it, and nothing when it is the same", async () => {
    const first = await diskTemplate();
    // Another template: its own bodies and a wider culling sphere.
    const other: Template = { ...first, body: { near: SkeletonUtils.clone(first.body.near), far: SkeletonUtils.clone(first.body.far) }, cull: new THREE.Sphere(new THREE.Vector3(0, 1, 0), 2.5) };
    for (const live of [false, true]) {
      const f = new RiderFigure(3, contextOf(first), plainKit(0x2f6fbf), live);
      f.show("far");
      const far = f.drawn!;
      f.show("near");
      const near = f.drawn!;
      f.setTemplate(first);
      expect(f.drawn).toBe(near);
      f.setTemplate(other);
      expect(f.drawn).not.toBe(near);
      expect(spheres(f).every((s) => s.radius === 2.5)).toBe(true);
      // The level put away was built from the old template: shown again, it is built from the new one.
      f.show("far");
      expect(f.drawn).not.toBe(far);
      expect(spheres(f).every((s) => s.radius === 2.5)).toBe(true);
      f.pose(88, 10, 1 / 60);
      f.dispose();
    }
  }, 60000);
});

describe("the fists a rig holds the grips with", () => {
  it("are not fitted again where the saved fits give every grip's, and are fitted where they do not", async () => {
    const template = await diskTemplate();
    const fit = vi.spyOn(AvatarRig.prototype, "fitFists");
    try {
      const body = SkeletonUtils.clone(template.body.near);
      new AvatarRig(body, { ...template.rig.bike }, template.data.avatar, template.hands, template.rig.fists);
      expect(fit).not.toHaveBeenCalled();
      new AvatarRig(body, { ...template.rig.bike }, template.data.avatar, template.hands, { hood: template.rig.fists.hood });
      expect(fit).toHaveBeenCalledTimes(1);
    } finally {
      fit.mockRestore();
    }
  }, 60000);

  it("on the rich body are its own, fitted once per template and body", async () => {
    const io: RichIo = { model: loadModel, texture: async () => new THREE.Texture(), log: () => {} };
    await loadRichBody(io);
    const template = await diskTemplate();
    const fit = vi.spyOn(AvatarRig.prototype, "fitFists");
    try {
      const models = new FigureRiderModels({ template }, () => {});
      models.follow(7);
      const own = models.create(7, undefined) as RiderFigure;
      await models.useRich("standard", false);
      expect(own.drawn!.rich).toBe(true);
      const fists = (own as unknown as { liveRig: AvatarRig }).liveRig.fists;
      expect(fists).not.toBe(template.rig.fists);
      expect(fists.hood.l).not.toEqual(template.rig.fists.hood.l);
      expect(fit).toHaveBeenCalledTimes(1);
      // Another own rider on the same rich body and template takes the same fists, fitted no more.
      models.follow(9);
      const next = models.create(9, undefined) as RiderFigure;
      expect(next.drawn!.rich).toBe(true);
      const again = (next as unknown as { liveRig: AvatarRig }).liveRig.fists;
      for (const g of Object.keys(fists)) for (const side of ["l", "r"] as const) expect(again[g][side]).toBe(fists[g][side]);
      expect(fit).toHaveBeenCalledTimes(1);
    } finally {
      fit.mockRestore();
    }
  }, 60000);
});
