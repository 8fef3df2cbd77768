// The harness page's server: the interface's own build settings, with the
// shipped world files served beside the page.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

const worlds = fileURLToPath(new URL("../../../worlds/", import.meta.url));
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [
    svelte(),
    {
      name: "demo-world",
      configureServer(server) {
        for (const name of ["demo.qmw", "city.qmw", "arena.qmw"]) {
          server.middlewares.use(`/${name}`, (_req, res) => {
            res.setHeader("content-type", "application/octet-stream");
            res.end(readFileSync(`${worlds}${name}`));
          });
        }
      },
    },
  ],
  server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  logLevel: "warn",
  build: { target: "es2022" },
  worker: { format: "es" },
  optimizeDeps: { noDiscovery: true, include: [] },
});
