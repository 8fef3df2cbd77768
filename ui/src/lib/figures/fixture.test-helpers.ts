// The shipped models read from disk and the rider template made from them, for the tests.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { makeTemplate, type BikeMeasures, type LoadedBike, type Template } from "./figure";

const folder = join(__dirname, "models");
export const modelBytes = (name: string) => readFileSync(join(folder, name));
export async function loadModel(name: string): Promise<THREE.Object3D> {
  const b = modelBytes(name);
  return (await new GLTFLoader().parseAsync(new Uint8Array(b).buffer, "")).scene;
}
export async function loadBikeFromDisk(model: string): Promise<LoadedBike> {
  return { model: model as LoadedBike["model"], near: await loadModel(`bike-${model}.glb`), far: await loadModel(`bike-${model}-far.glb`), measures: JSON.parse(modelBytes(`bike-${model}.json`).toString()) as BikeMeasures };
}
let template: Promise<Template> | undefined;
export function diskTemplate(): Promise<Template> {
  template ??= (async () => makeTemplate(await loadModel("body-near.glb"), await loadModel("body-far.glb"), await loadBikeFromDisk("race"), JSON.parse(modelBytes("hands.json").toString())))();
  return template;
}
