// The bake worker: fits the posture rig on the near body and the race bike
// it is handed and bakes every pose and stop table there, so the interface's
// main thread spends no time solving postures.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { avatarData } from "./data";
import { AvatarRig } from "./rig";
import { bakeAll, type WireBaked } from "./bake";

export interface BakeAsk { body: ArrayBuffer; bike: ArrayBuffer; measures: { crank_m: number; wheel_radius_m: number; toptube_radius_m: number; surfaces?: Record<string, unknown> }; hands: Record<string, Record<string, number[]>> }
export type BakeAnswer = { baked: WireBaked } | { error: string };

const parse = async (bytes: ArrayBuffer) => (await new GLTFLoader().parseAsync(bytes, "")).scene;

self.onmessage = async (e: MessageEvent<BakeAsk>) => {
  try {
    const { body, bike, measures, hands } = e.data;
    const [b, k] = await Promise.all([parse(body), parse(bike)]);
    k.updateMatrixWorld(true);
    const nodes: Record<string, THREE.Vector3> = {};
    k.traverse((o) => { nodes[o.name] = o.getWorldPosition(new THREE.Vector3()); });
    const data = avatarData();
    const rig = new AvatarRig(b, { ...measures, nodes }, data.avatar, hands, data.fits.grips);
    const baked = bakeAll(rig, data);
    const buffers = [...Object.values(baked.poses).flatMap((p) => p.frames), ...Object.values(baked.stops).flatMap((t) => t.rows.flat()), ...Object.values(baked.transitions).flatMap((t) => t.flat())].map((f) => f.quats.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ baked } satisfies BakeAnswer, [...new Set(buffers)]);
  } catch (err) {
    (self as unknown as Worker).postMessage({ error: err instanceof Error ? err.message : String(err) } satisfies BakeAnswer);
  }
};
