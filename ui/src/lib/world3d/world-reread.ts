// The pavements' vertex arrays are the bulk of a world held in memory. Once
// the build worker holds its own copy of the world, the scene lets go of
// them; a piece the scene must then build itself (no live service, or a job
// the worker failed) first has the world file read again and takes them back,
// since the way-edge raster of the ground cover and the bridges' paving tops
// are made from them.

import { readWorldFile, type World } from "../world/read";

const ARRAYS = ["positions", "uvs", "parts", "pavings", "indices", "outline"] as const;

export class PavementKeeper {
  private reader?: () => Promise<Uint8Array>;
  // The arrays are let go (empty in the world record).
  letGo = false;
  // Taken back (or given up on without a service): never let go again.
  private back = false;
  private reading?: Promise<void>;
  // The main-thread pieces owed when the world was last read for them: a
  // failed read is not tried again until another piece is owed.
  private readFor = 0;

  constructor(private readonly world: World, private readonly log: (line: string) => void, private readonly wake: () => void) {}

  setReader(reader: (() => Promise<Uint8Array>) | undefined): void {
    this.reader = reader;
  }

  // Lets go of the arrays once a ready service holds the world.
  letGoIfHeld(serviceReady: boolean): void {
    if (!serviceReady || this.letGo || this.reading || this.back || !(this.world.pavements?.length > 0)) return;
    for (const p of this.world.pavements as Record<string, unknown>[]) {
      p.positions = new Float32Array(0); p.uvs = new Float32Array(0); p.parts = new Uint8Array(0); p.pavings = new Uint8Array(0); p.indices = new Uint16Array(0);
      if (p.outline) p.outline = new Uint16Array(0);
    }
    this.letGo = true;
  }

  // Whether this pass must wait for the world to be read again. `owed`
  // counts the pieces to build here although a service lives (their jobs
  // failed); without a live service everything is built here.
  mustWait(serviceAlive: boolean, owed: number): boolean {
    if (!this.letGo) return false;
    if (this.reading) return true;
    const want = serviceAlive ? owed : Infinity;
    if (want <= this.readFor) return false;
    this.readFor = want;
    const read = this.reader ? this.reader() : Promise.reject(new Error("this scene was given no way to read it"));
    this.reading = read.then((bytes) => {
      const again = readWorldFile(bytes, { pregrade: false }).pavements ?? [];
      const mine = (this.world.pavements ?? []) as Record<string, unknown>[];
      if (again.length !== mine.length) throw new Error(`it now holds ${again.length} pavement chunks, not ${mine.length}`);
      again.forEach((p: Record<string, unknown>, i: number) => { for (const k of ARRAYS) if (p[k] !== undefined) mine[i][k] = p[k]; });
      this.letGo = false;
      this.back = true;
    }).catch((e) => {
      this.log(`could not read the world again (${e instanceof Error ? e.message : String(e)}) — building here without its pavements`);
      // Without a service nothing is let go again; with one, the next piece owed reads again.
      if (!serviceAlive) { this.letGo = false; this.back = true; }
    }).then(() => { this.reading = undefined; this.wake(); });
    return true;
  }
}
