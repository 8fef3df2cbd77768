// The minimap relay: the ride screen's link between the world view, which
// feeds it every frame, and whatever minimap is attached to it.
import type { World } from "../world/read";
import type { Weather } from "../world3d/looks";
import type { WebGLRenderer } from "three";
import type { PictureSource } from "./providers";

export interface MinimapPose {
  x: number; z: number; distance_m: number; heading_rad: number;
  others: { id: number; x: number; z: number }[]; othersCount: number; look: string;
}

export interface MinimapSink {
  setWorld(world: World | null): void;
  setPictures(pictures: PictureSource | null): void;
  setLook(look: string): void;
  setWeather(weather: Weather): void;
  frame(pose: MinimapPose): void;
  draw?(renderer: WebGLRenderer): void;
}

export class MinimapRelay {
  world: World | null = null;
  pictures: PictureSource | null = null;
  look = "midday";
  weather: Weather = "some_clouds";
  private sink?: MinimapSink;

  get listening(): boolean { return !!this.sink; }

  setWorld(world: World | null): void {
    this.world = world;
    if (!world) this.setPictures(null);
    this.sink?.setWorld(world);
  }
  setPictures(pictures: PictureSource | null): void { this.pictures = pictures; this.sink?.setPictures(pictures); }
  setLook(look: string): void {
    if (look === this.look) return;
    this.look = look;
    this.sink?.setLook(look);
  }
  setWeather(weather: Weather): void { this.weather = weather; this.sink?.setWeather(weather); }
  frame(pose: MinimapPose): void {
    if (pose.look !== this.look) this.setLook(pose.look);
    this.sink?.frame(pose);
  }

  // From the world view's overlay hook, after the world is drawn.
  draw(renderer: WebGLRenderer): void { this.sink?.draw?.(renderer); }

  attach(sink: MinimapSink): () => void {
    this.sink = sink;
    sink.setLook(this.look);
    sink.setWeather(this.weather);
    sink.setPictures(this.pictures);
    sink.setWorld(this.world);
    return () => { if (this.sink === sink) this.sink = undefined; };
  }
}
