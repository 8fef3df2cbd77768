/// <reference types="svelte" />
/// <reference types="vite/client" />

// The program's version, written in by the build.
declare const __APP_VERSION__: string;

interface Window {
  // Set by tests and tools: no welcome-back overlay at start.
  __zembraneNoWelcome?: boolean;
  // Set by automation: the machine signals to use, and the graphics correction's steering.
  __zembraneGraphics?: {
    signals?: { gpu?: unknown; cores?: unknown; memoryGb?: unknown; mobile?: unknown };
    correction?: { on?: unknown; delayMs?: unknown; windowMs?: unknown };
  };
  // Kept by the still backdrop for tests: what its front picture shows.
  __zembraneStill?: { scenery: string; light: string; settled: boolean };
}
