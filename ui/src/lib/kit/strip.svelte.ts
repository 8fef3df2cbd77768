// The page's one rider strip: made when the hub shows outside a ride once the
// interface has loaded, made again only when the kit or the level changes,
// kept for the ride loading's flip-book. A new strip replaces the old one,
// whose object address is released; a failed bake drops the strip.
import * as THREE from "three";
import { loadAvatarBundle, loadBike, RiderFigure, type LoadedBike } from "../figures/figure";
import { richLookFor } from "../figures/rich";
import type { BikeModel, KitColours } from "./catalogue";
import { kit_renderer } from "./renderer";
import { bake_with, strip_canvas, strip_key, type StripCanvas, type StripLevel, type StripModels, type StripRider } from "./flipbook";

export const BAKE_FAILED = "the rider flipbook could not be baked";
export const BIKE_FAILED = "the rider's bike did not load; the rider flipbook is drawn on the race bike";
export const RICH_FAILED = "the rich rider did not load; the rider flipbook is drawn near";

// The rider of the avatar bundle, on the kit's bike when it loads.
export const figure_models: StripModels = {
  async rider(colours, level, model, rich_bike = false): Promise<StripRider> {
    const bundle = await loadAvatarBundle();
    let bike: LoadedBike = bundle.template.race;
    if (model !== "race") {
      try {
        bike = await loadBike(model);
      } catch {
        console.warn(BIKE_FAILED);
      }
    }
    // The rich rider, or near when it does not load.
    const rich = level === "rich" ? await richLookFor({ detail: rich_bike ? "rich" : "standard", mobile: false, bike, failed: RICH_FAILED }) : undefined;
    const figure = new RiderFigure(0, { template: bundle.template, rich, bikeFor: (m: BikeModel) => (m === bike.model ? bike : bundle.template.race) }, colours);
    figure.setBike(bike.model);
    figure.setRich(!!rich);
    figure.show(level === "far" ? "far" : "near");
    const holder = new THREE.Group();
    holder.add(figure.object);
    return {
      object: holder,
      wheelRadiusM: bike.measures.wheel_radius_m,
      pose(dt, distance) {
        figure.pickPose(9, 0, 180, 88, null, null, dt);
        figure.pose(88, distance, dt);
      },
      dispose: () => figure.dispose(),
    };
  },
};

export interface StripWants {
  colours: KitColours;
  level: StripLevel;
  // The rich bike too (the building-detail setting is rich).
  rich_bike?: boolean;
  // Outside a ride and once the interface has loaded.
  allowed: boolean;
}

class RiderStrip {
  url: string | null = $state(null);
  private key: string | null = null;
  private running: Promise<void> | null = null;
  private again: StripWants | null = null;

  constructor(
    private models: StripModels = figure_models,
    private canvas: () => StripCanvas = () => strip_canvas(kit_renderer(), typeof devicePixelRatio === "number" ? devicePixelRatio : 1),
    private address: { make(b: Blob): string; release(u: string): void } = { make: (b) => URL.createObjectURL(b), release: (u) => URL.revokeObjectURL(u) },
  ) {}

  // Bakes the strip the wants call for, unless it is the one already made;
  // one bake at a time, the latest wants taken after it.
  want(w: StripWants): Promise<void> {
    if (!w.allowed) return this.running ?? Promise.resolve();
    if (this.running) {
      this.again = w;
      return this.running;
    }
    const key = strip_key(w.colours, w.level, w.rich_bike);
    if (key === this.key) return Promise.resolve();
    this.key = key;
    this.running = this.bake(w).finally(() => {
      this.running = null;
      const next = this.again;
      this.again = null;
      if (next) void this.want(next);
    });
    return this.running;
  }

  private async bake(w: StripWants): Promise<void> {
    try {
      const rider = await this.models.rider(w.colours, w.level, w.colours.bike, w.rich_bike);
      let canvas: StripCanvas;
      try {
        canvas = this.canvas();
      } catch (e) {
        rider.dispose();
        throw e;
      }
      const png = await bake_with(rider, canvas);
      this.replace(this.address.make(png));
    } catch {
      // Not asked again for this kit: a page without WebGL would fail each time.
      console.warn(BAKE_FAILED);
      this.replace(null);
    }
  }

  private replace(url: string | null) {
    if (this.url) this.address.release(this.url);
    this.url = url;
  }

  // The settled bake, for tests and benchmarks.
  get settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }
}

export type { RiderStrip };
export const make_rider_strip = (...a: ConstructorParameters<typeof RiderStrip>) => new RiderStrip(...a);
export const rider_strip = new RiderStrip();
