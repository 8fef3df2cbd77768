// Writes the filmed test road (camera track and depth-layer videos) into a
// folder: `vite-node tools/depth-layers/main.ts <folder>`.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { roadFiles } from "./generate";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: main.ts <folder>");
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
for (const [name, bytes] of Object.entries(roadFiles())) writeFileSync(join(folder, name), bytes);
