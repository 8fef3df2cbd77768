import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { readFileSync } from "node:fs";

// The program's version, shown in the hub's bar: the build's own, from the
// package (the native side answers no version to the page).
const version: string = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version;

// The build output is embedded into the program (the native build packs it);
// file names under /assets/ carry a hash of their content.
export default defineConfig({
  plugins: [svelte()],
  define: { __APP_VERSION__: JSON.stringify(version) },
  base: "/",
  // A development build of the program passes this server's pages on under
  // its own address; the reload socket is reached here directly.
  server: { port: 5173, strictPort: true, hmr: { host: "localhost", clientPort: 5173 } },
  build: {
    target: "es2022",
    assetsDir: "assets",
    sourcemap: false,
    emptyOutDir: true,
    rollupOptions: {
      output: {
        entryFileNames: "assets/main-[hash].js",
        assetFileNames: (asset) =>
          asset.name === "index.css" ? "assets/main-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  // Tests mount components in the page's DOM: Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    // The world builders' tests build the demo world's chunks (about a
    // second each); on a machine busy with the other test runs they need
    // more than the default 5 s. A safety net only.
    testTimeout: 30000,
    // Each test starts after a turn of the event loop (see the file).
    setupFiles: ["src/test-turn.ts"],
  },
});
