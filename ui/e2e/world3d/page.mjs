// The 3D world's harness page for the runs and benchmarks drawn in software
// WebGL 2: Debian's Chromium on SwiftShader, and the page's own Vite server.
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer } from "vite";
import { chromium_path } from "../harness.mjs";

export const SOFTWARE_GL_ARGS = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];

/** The browser, the harness page's server and its address. */
export async function open_world3d_harness() {
  const browser = await chromium.launch({ executablePath: chromium_path(), headless: true, args: ["--no-sandbox", "--no-first-run", ...SOFTWARE_GL_ARGS] });
  const server = await createServer({ configFile: fileURLToPath(new URL("./vite.config.ts", import.meta.url)) });
  await server.listen();
  return { browser, server, base: server.resolvedUrls.local[0] };
}
