// When the ride view reports ready: once the scene has streamed and has no
// work pending, map pictures are prepared first where there are any to
// prepare (the capture streams and draws through the view's own scene, and
// afterwards the scene streams its own window again); then at least two more
// frames pass, and the first frame after those on which the scene has no work
// pending reports ready. Ready is reported once.

export type ReadyPhase = "waiting" | "preparing" | "settling" | "ready";

export class ReadyWatch {
  phase: ReadyPhase = "waiting";
  private from = 0;
  constructor(private readonly preparing: boolean) {}

  // One frame: `frames` counts the view's drawn frames. Answers what to do now.
  step(scene: { streamedOnce: boolean; workPending: boolean }, frames: number): "prepare" | "ready" | undefined {
    if (this.phase === "waiting") {
      if (!scene.streamedOnce || scene.workPending) return undefined;
      if (this.preparing) { this.phase = "preparing"; return "prepare"; }
      this.settle(frames);
      return undefined;
    }
    if (this.phase === "settling" && frames - this.from >= 2 && !scene.workPending) {
      this.phase = "ready";
      return "ready";
    }
    return undefined;
  }

  // The map pictures are made (or could not be): the frames to wait count from here.
  prepared(frames: number): void {
    if (this.phase === "preparing") this.settle(frames);
  }

  private settle(frames: number): void {
    this.phase = "settling";
    this.from = frames;
  }
}
