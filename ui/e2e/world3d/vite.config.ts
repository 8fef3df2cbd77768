// The harness page's server: the interface's own build settings, with the
// demo world file served beside the page.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

const world = fileURLToPath(new URL("../../../worlds/demo.qmw", import.meta.url));
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [
    svelte(),
    {
      name: "demo-world",
      configureServer(server) {
        server.middlewares.use("/demo.qmw", (_req, res) => {
          res.setHeader("content-type", "application/octet-stream");
          res.end(readFileSync(world));
        });
      },
    },
  ],
  server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  logLevel: "warn",
  build: { target: "es2022" },
  worker: { format: "es" },
  optimizeDeps: { noDiscovery: true, include: [] },
});
