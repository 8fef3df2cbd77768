// Writes the rider and bike models, the kit's design atlases and the rig's fits:
// `vite-node tools/figures/main.ts <models folder> <kit folder>`.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { figureFiles } from "./generate";
import { atlasFiles } from "./atlas";
import { fitsFile } from "./fits";

const [models, kit] = process.argv.slice(2);
if (!models || !kit) {
  console.error("usage: main.ts <models folder> <kit folder>");
  process.exit(2);
}
const write = (folder: string, files: Record<string, Uint8Array>) => {
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    writeFileSync(join(folder, name), bytes);
  }
};
write(models, figureFiles());
write(kit, atlasFiles());
// The rig's saved fits sit beside the posture data files.
writeFileSync(join(models, "../data/fits.json"), await fitsFile());
