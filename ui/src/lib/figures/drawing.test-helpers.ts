// Riders drawn as figures on a straight, flat road 2 km long (north along z), for the tests:
// the scene, its camera (8.2 m behind the followed rider 1), the figures and a frame step.
import * as THREE from "three";
import { FigureRiderModels, type RiderFigure } from "./figure";
import { diskTemplate } from "./fixture.test-helpers";
import { RiddenPath, type DrawnRider } from "../world3d/riders";
import { RiderDrawing, UNSEEN_STEP_EVERY, type RiderHost } from "../world3d/rider-drawing";
import { routeWorld } from "../world3d/fixtures.test-helpers";

const world = routeWorld([[0, 2000]]);
export const drawnRider = (id: number, distance_m: number, extra: Partial<DrawnRider> = {}): DrawnRider => ({
  id, distance_m, cadence_rpm: 88, power_w: 220, lane: 0, speed_ms: 9, server_speed_ms: 9, gradient: 0.01, yaw_rad: 0, ftp_w: null, zone: null, ...extra,
});
export async function straightRoadDrawing(stepEvery = UNSEEN_STEP_EVERY) {
  const template = await diskTemplate();
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(55, 16 / 9, 0.1, 3000);
  const models = new FigureRiderModels({ template }, () => {});
  models.drawFarTogether = true;
  models.camera = camera;
  const host: RiderHost = { world, scene, camera, ridePath: new RiddenPath(world), models, aimSun: () => {}, worldDistance: (d) => d };
  const d = new RiderDrawing(host);
  d.unseenStepEvery = stepEvery;
  const frame = (riders: DrawnRider[], dt = 1 / 60) => { d.setRiders(riders, 1, dt, 0); scene.updateMatrixWorld(); };
  const figure = (id: number) => d.riderModels.get(id)!.model as RiderFigure;
  return { d, scene, camera, frame, figure, models, template };
}
