// readWorldFile on the demo world and on a world four times its size in bytes
// (its terrain, cover, props and buildings repeated until the file is four
// times as large), to show the reader's time grows with the file's size.
// Goal: the demo world under 50 ms.
// Run: vite-node bench/world-read.ts (make bench runs it).
import { performance } from "node:perf_hooks";
import { demoWorldInput } from "../tools/demo-world/generate";
import { readWorldFile } from "../src/lib/world/read";
import { writeWorldFile, type WorldIn } from "../src/lib/world/write";

function enlarged(world: WorldIn, factor: number): WorldIn {
  const copies = <T>(list: T[] | undefined, shift: (item: T, k: number) => T): T[] =>
    Array.from({ length: factor }, (_, k) => (list ?? []).map((item) => shift(item, k))).flat();
  return {
    ...world,
    terrain: copies(world.terrain, (t, k) => ({ ...t, tile_z: t.tile_z + 100 * k })),
    cover: copies(world.cover, (c, k) => ({ ...c, tile_z: c.tile_z + 100 * k })),
    props: copies(world.props, (p, k) => ({ ...p, z: p.z + 40000 * k })),
    buildings: copies(world.buildings, (b) => b),
  };
}

function measure(name: string, bytes: Uint8Array): number {
  for (let i = 0; i < 5; i++) readWorldFile(bytes, { pregrade: false });
  const runs = 30;
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    readWorldFile(bytes, { pregrade: false });
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(runs / 2)];
  const mb = bytes.length / 1e6;
  console.log(`${name.padEnd(24)} ${mb.toFixed(2).padStart(6)} MB  median ${median.toFixed(2).padStart(7)} ms  ${(median / mb).toFixed(2).padStart(7)} ms/MB`);
  return median;
}

const input = demoWorldInput();
const demo = writeWorldFile(input);
let factor = 4;
let big = writeWorldFile(enlarged(input, factor));
while (big.length < 4 * demo.length) big = writeWorldFile(enlarged(input, ++factor));
console.log(`readWorldFile (Node ${process.version})`);
const small = measure("demo world", demo);
const large = measure("demo world, 4 times", big);
console.log(`size ratio ${(big.length / demo.length).toFixed(2)}, time ratio ${(large / small).toFixed(2)}`);
