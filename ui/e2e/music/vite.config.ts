// The music harness page's server: the interface's own build settings.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  logLevel: "warn",
  build: { target: "es2022" },
  optimizeDeps: { noDiscovery: true, include: [] },
});
