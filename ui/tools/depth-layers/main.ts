// Writes the filmed test road (camera track and depth-layer videos) into a
// folder: `vite-node tools/depth-layers/main.ts <folder> [SECONDS WIDTHxHEIGHT RATE]`,
// the last three for a road of another length and layer size.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { roadFiles, TEST_ROAD, type RoadShape } from "./generate";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: main.ts <folder>");
  process.exit(2);
}
let shape: RoadShape = TEST_ROAD;
if (process.argv[3]) {
  const [w, h] = process.argv[4].split("x").map(Number);
  shape = { seconds: Number(process.argv[3]), layer: { width_px: w, height_px: h }, rate: Number(process.argv[5]) };
}
mkdirSync(folder, { recursive: true });
for (const [name, bytes] of Object.entries(roadFiles(shape))) writeFileSync(join(folder, name), bytes);
