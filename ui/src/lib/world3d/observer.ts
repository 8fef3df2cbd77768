// The observer: the list of riders to follow, and the free camera ("Fly")
// that looks down on the world from a rig the mouse and keys move.

import type { SnapshotView } from "./riders";
import { VIEW_WINDOWS } from "./looks";

export interface ObserverEntry { id: number; name: string; pacer: boolean; you: boolean }

// Every rider of the snapshot, the rider first, named from the pacer roster,
// the snapshot's names, or "Rider {id}" (riderName gives that text).
export function observerEntries(snapshot: SnapshotView, roster: { id: number; name: string }[], riderName: (id: number) => string): ObserverEntry[] {
  const ids = snapshot.riders.map((r) => r.id);
  const ordered = [...ids.filter((id) => id === snapshot.self_id), ...ids.filter((id) => id !== snapshot.self_id)];
  return ordered.map((id) => {
    const pacer = roster.find((p) => p.id === id);
    return { id, name: pacer?.name ?? snapshot.names?.[String(id)] ?? riderName(id), pacer: !!pacer, you: id === snapshot.self_id };
  });
}

export const FLY = {
  startDistance: 200, startPitch: 0.5, yawPerPx: 0.005, pitchPerPx: 0.004, minPitch: 0.12, maxPitch: 1.55,
  panPerPx: 0.0014, zoomPerDelta: 0.0012, minDistance: 25, maxDistance: 2600, keysPerS: 0.9,
};

export interface Bounds { minX: number; maxX: number; minZ: number; maxZ: number }

export class FreeCameraRig {
  x: number; z: number; distance = FLY.startDistance; yaw: number; pitch = FLY.startPitch;

  // Starts from the current camera: the centre 200 × cos 0.5 m ahead along
  // its horizontal view, so the eye starts above the old camera position.
  constructor(camera: { x: number; z: number; dirX: number; dirZ: number }, readonly bounds: Bounds) {
    const l = Math.hypot(camera.dirX, camera.dirZ) || 1;
    const fx = camera.dirX / l, fz = camera.dirZ / l;
    const reach = FLY.startDistance * Math.cos(FLY.startPitch);
    this.x = camera.x + fx * reach;
    this.z = camera.z + fz * reach;
    this.yaw = Math.atan2(-fx, -fz);
    this.clamp();
  }

  eye(groundAt: (x: number, z: number) => number): { eye: [number, number, number]; target: [number, number, number] } {
    const g = groundAt(this.x, this.z);
    const c = Math.cos(this.pitch) * this.distance;
    return {
      eye: [this.x + Math.sin(this.yaw) * c, g + Math.sin(this.pitch) * this.distance, this.z + Math.cos(this.yaw) * c],
      target: [this.x, g, this.z],
    };
  }

  turn(dx: number, dy: number): void {
    this.yaw -= FLY.yawPerPx * dx;
    this.pitch = Math.min(FLY.maxPitch, Math.max(FLY.minPitch, this.pitch + FLY.pitchPerPx * dy));
  }

  // Pans in the rig's frame: right and forward as seen from the eye.
  pan(dx: number, dy: number): void {
    const k = FLY.panPerPx * this.distance;
    const fx = -Math.sin(this.yaw), fz = -Math.cos(this.yaw);
    this.x += (-fz * dx) * k * -1 + fx * dy * k;
    this.z += (fx * dx) * k * -1 + fz * dy * k;
    this.clamp();
  }

  zoom(delta: number): void {
    this.distance = Math.min(FLY.maxDistance, Math.max(FLY.minDistance, this.distance * Math.exp(FLY.zoomPerDelta * delta)));
  }

  // W, A, S, D: forward, left, back, right at 0.9 × distance per second.
  move(forward: number, right: number, dt: number): void {
    const k = FLY.keysPerS * this.distance * dt;
    const fx = -Math.sin(this.yaw), fz = -Math.cos(this.yaw);
    this.x += (fx * forward - fz * right) * k;
    this.z += (fz * forward + fx * right) * k;
    this.clamp();
  }

  private clamp(): void {
    this.x = Math.min(this.bounds.maxX, Math.max(this.bounds.minX, this.x));
    this.z = Math.min(this.bounds.maxZ, Math.max(this.bounds.minZ, this.z));
  }

  // The streaming window: ahead = behind = max(the view's ahead, 2 × distance
  // rounded up to 500 m); fog far scaled as the view distance's.
  window(view: keyof typeof VIEW_WINDOWS): { behindM: number; aheadM: number; fogFarM: number } {
    const v = VIEW_WINDOWS[view];
    const w = Math.max(v.aheadM, Math.ceil((this.distance * 2) / 500) * 500);
    return { behindM: w, aheadM: w, fogFarM: this.distance + w * (v.fogFarM / v.aheadM) };
  }
}
