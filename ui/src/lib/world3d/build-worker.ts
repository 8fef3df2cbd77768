// The build worker: its own parsed copy of the world and the build queue.
import { BuildQueue } from "./queue";
import type { ToWorker } from "./protocol";

const scope = self as unknown as { postMessage(m: unknown, t: ArrayBuffer[]): void; onmessage: ((e: MessageEvent<ToWorker>) => void) | null };
const sliceTimes: number[] = [];
const queue = new BuildQueue({
  post: (message, transfer) => scope.postMessage(message, transfer),
  later: (step) => setTimeout(step, 0),
  sliceTimes,
});
scope.onmessage = (e) => {
  // Slice times are read out by the benchmark page.
  if ((e.data as { type: string }).type === "slice-times") {
    scope.postMessage({ type: "slice-times", times: sliceTimes.splice(0) }, []);
    return;
  }
  queue.receive(e.data);
};
