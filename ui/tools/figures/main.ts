// Writes the rider and bike models into a folder: `vite-node tools/figures/main.ts <folder>`.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { figureFiles } from "./generate";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: main.ts <folder>");
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
for (const [name, bytes] of Object.entries(figureFiles())) writeFileSync(join(folder, name), bytes);
