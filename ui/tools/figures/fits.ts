// The saved fits of the posture rig (`fits.json`): the hip's saddle bob per
// pose, as kept, and the fists fitted round each grip of the race bike on
// the near body, with the shoulder where the solver puts it in the pose that
// holds that grip. Made from the generated models, so the same bytes come
// out of the same models.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { AvatarRig, type FittedGrips } from "../../src/lib/figures/rig";
import { avatarData, POSES, type PoseName } from "../../src/lib/figures/data";
import { postureOf } from "../../src/lib/figures/posture";
import { bodyFile } from "./body";
import { bikeFile, measurementFile } from "./bike";
import { handShapes } from "./hands";

// The saddle bob as fitted (depth in metres, crank angle in radians).
const BOB = {
  hoods: { depth: 0.0147, at: 2.862 }, drops: { depth: 0.0015, at: 2.862 }, climb: { depth: 0.0131, at: 2.827 },
  stand: { depth: 0.0531, at: 0.035 }, sprint: { depth: 0, at: 0 }, tuck: { depth: 0, at: 0 },
};

const parse = async (bytes: Uint8Array) => (await new GLTFLoader().parseAsync(bytes.slice().buffer, "")).scene;

export async function fitsFile(): Promise<string> {
  const [body, bike] = await Promise.all([parse(bodyFile("near")), parse(bikeFile("race", "near"))]);
  bike.updateMatrixWorld(true);
  const nodes: Record<string, THREE.Vector3> = {};
  bike.traverse((o) => { nodes[o.name] = o.getWorldPosition(new THREE.Vector3()); });
  const measures = JSON.parse(measurementFile("race"));
  const data = avatarData();
  const rig = new AvatarRig(body, { crank_m: measures.crank_m, wheel_radius_m: measures.wheel_radius_m, toptube_radius_m: measures.toptube_radius_m, nodes, surfaces: measures.surfaces }, data.avatar, handShapes());
  // The first pose that holds each grip, solved at the crank's start.
  const poseOf = (grip: string): PoseName => POSES.find((p) => data.poses[p].grip === grip) ?? "hoods";
  const grips: FittedGrips = rig.fitFists((grip, side) => { rig.solve(postureOf(data, poseOf(grip)), 0); return rig.placed(`upperarm_${side}`); });
  const sorted = Object.fromEntries(Object.keys(grips).sort().map((g) => [g, grips[g]]));
  return JSON.stringify({ bob: BOB, grips: sorted }, null, 1) + "\n";
}
