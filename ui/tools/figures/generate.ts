/// <reference types="node" />
// The rider and bike models the interface ships, made from fixed numbers:
// the bodies (near, far, rich, robot near and far), the rich body's garments
// and textures, the four bikes at near, far and rich level with their
// measurement files, and the hand-shape table. The output is the same bytes
// on every run.
import { bodyFile } from "./body";
import { MODELS, bikeFile, measurementFile } from "./bike";
import { handShapes } from "./hands";
import { garmentsFile } from "./garments";
import { richTextureFiles } from "./textures";

export function figureFiles(): Record<string, Uint8Array> {
  const out: Record<string, Uint8Array> = {};
  const text = (s: string) => new TextEncoder().encode(s);
  out["body-near.glb"] = bodyFile("near");
  out["body-far.glb"] = bodyFile("far");
  out["body-rich.glb"] = bodyFile("rich");
  out["garments-rich.glb"] = garmentsFile();
  Object.assign(out, richTextureFiles());
  out["robot-near.glb"] = bodyFile("robot-near");
  out["robot-far.glb"] = bodyFile("robot-far");
  for (const m of MODELS) {
    out[`bike-${m}.glb`] = bikeFile(m, "near");
    out[`bike-${m}-far.glb`] = bikeFile(m, "far");
    out[`bike-${m}-rich.glb`] = bikeFile(m, "rich");
    out[`bike-${m}.json`] = text(measurementFile(m));
  }
  out["hands.json"] = text(JSON.stringify(handShapes()) + "\n");
  return out;
}
