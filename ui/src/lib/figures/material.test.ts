import { afterEach, describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import { DEFAULT_COLOURS, type KitColours } from "../kit/catalogue";
import { kitMaterial } from "./material";
import { atlasImage, atlasTexture } from "./atlas";
import { robotPalette } from "./figure";

const uniforms = (m: THREE.Material) => m.userData.kit as Record<string, { value: unknown }>;
const kit = (over: Partial<KitColours>): KitColours => ({ ...DEFAULT_COLOURS, ...over });

describe("the kit material", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["a trim that differs from the jersey bands the shorts' leg", kit({ jersey: "#d7263d", trim: "#f2f2f2" }), 1],
    ["a trim equal to the jersey shows no band", kit({ jersey: "#d7263d", trim: "#D7263D" }), 0],
  ])("%s", (_, colours, trimmed) => {
    expect(uniforms(kitMaterial(colours, "rider", { part: "body" })).kitTrimmed.value).toBe(trimmed);
  });

  it.each([
    ["a body prints its jersey design", kit({ design: "hoops-noir" }), "body", ["KIT_DESIGN"]],
    ["a bike paints its frame design", kit({ frameDesign: "gilded" }), "bike", ["KIT_FRAME"]],
    ["a body never takes the frame design", kit({ design: null, frameDesign: "gilded" }), "body", []],
    ["a robot shows no design, whatever its kit says", { ...robotPalette(0x26e0ff), design: "hoops-noir" }, "body", ["KIT_ROBOT"]],
    ["a robot's bike shows no frame design", { ...robotPalette(0x26e0ff), frameDesign: "gilded" }, "bike", ["KIT_ROBOT"]],
  ] as const)("%s", (_, colours, part, defines) => {
    expect(Object.keys(kitMaterial(colours as KitColours, "rider", { part }).defines ?? {})).toEqual(defines);
  });

  const skin = { colour: new THREE.Texture(), mask: new THREE.Texture(), mean: new THREE.Vector3(0.744394, 0.400191, 0.253648) };
  it.each([
    ["the rich body takes its skin detail and sewn detail", kit({ design: null }), { skin }, ["KIT_SKIN", "KIT_SEWN"]],
    ["with the cloth garments worn it drops what they cover", kit({ design: null }), { skin, garments: true }, ["KIT_SKIN", "KIT_SEWN", "KIT_GARMENTS"]],
    ["garments without the rich skin change nothing", kit({ design: null }), { garments: true }, []],
    ["a robot never takes the rich skin", robotPalette(0x26e0ff), { skin, garments: true }, ["KIT_ROBOT"]],
  ] as const)("%s", (_, colours, look, defines) => {
    const m = kitMaterial(colours as KitColours, "rider", { part: "body", ...look });
    expect(Object.keys(m.defines ?? {})).toEqual(defines);
    expect(uniforms(m).kitSkinMean.value).toEqual(defines.includes("KIT_SKIN" as never) ? skin.mean : new THREE.Vector3(1, 1, 1));
  });

  it("the rich body's material is shared by its look, apart from the plain body's and from the one under garments", () => {
    const c = kit({ design: "band-noir" });
    const rich = kitMaterial(c, "rider", { part: "body", atlas: 2048, skin });
    expect(kitMaterial({ ...c }, "rider", { part: "body", atlas: 2048, skin })).toBe(rich);
    expect(new Set([rich, kitMaterial(c, "rider", { part: "body", atlas: 2048 }), kitMaterial(c, "rider", { part: "body", atlas: 2048, skin, garments: true })]).size).toBe(3);
    expect(rich.customProgramCacheKey()).toBe("kit--design--skin-");
  });

  it("shades the gradient only for a frame design that has one", () => {
    expect(uniforms(kitMaterial(kit({ frameDesign: "fade" }), "rider", { part: "bike" })).kitGradOn.value).toBe(1);
    // Without a gradient the finish atlas's red channel is never read.
    expect(uniforms(kitMaterial(kit({ frameDesign: "gilded" }), "rider", { part: "bike" })).kitGradOn.value).toBe(0);
  });

  it("is shared by the same look and apart for another size, part or role", () => {
    const c = kit({ design: "band-noir" });
    const a = kitMaterial(c, "rider", { part: "body", atlas: 1024 });
    expect(kitMaterial({ ...c }, "rider", { part: "body", atlas: 1024 })).toBe(a);
    expect(new Set([a, kitMaterial(c, "rider", { part: "body", atlas: 512 }), kitMaterial(c, "rider", { part: "bike", atlas: 1024 }), kitMaterial(c, "pacer", { part: "body", atlas: 1024 })]).size).toBe(4);
  });

  it("draws a jersey whose atlas did not load in its colour, and asks again next time", async () => {
    const fetch = vi.fn(async () => new Response("", { status: 503 }));
    vi.stubGlobal("fetch", fetch);
    const m = kitMaterial(kit({ design: "sash-rosa", jersey: "#e46a9a" }), "rider", { part: "body", atlas: 512 });
    await m.userData.kitLoaded;
    expect(uniforms(m).kitDesignOn.value).toBe(0);
    await expect(atlasTexture("sash-rosa", "design", 512)).rejects.toThrow("design atlas: designs/sash-rosa-512 answered 503");
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a design the interface does not ship", "no-such-design", () => new Response(""), "design atlas: designs/no-such-design-512 answered 404"],
    ["no image decoder", "hoops-verde", () => new Response(new Uint8Array([1])), "design atlas: nothing here decodes an image"],
  ])("refuses an atlas with %s", async (_, design, answer, text) => {
    vi.stubGlobal("fetch", vi.fn(async () => answer()));
    vi.stubGlobal("createImageBitmap", undefined);
    await expect(atlasImage(`designs/${design}-512`)).rejects.toThrow(text);
  });
});
