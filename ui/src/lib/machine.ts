// The first-launch graphics pick: what the page and the native side can
// tell about the machine, the class that follows, and the settings for it.
import { PRESETS, type GraphicsPick, type PresetName, type Resolution } from "./stores/settings";

export type MachineClass = "weak" | "mid" | "strong" | "unknown";
export interface Signals {
  gpu: string | null;
  cores: number | null;
  memoryGb: number | null;
  mobile: boolean;
}
export interface NativeSignals {
  gpu?: unknown;
  memory_gb?: unknown;
}

// Tried in order on the normalised renderer name; the first match decides.
export const RENDERER_TABLE: readonly [RegExp, MachineClass][] = [
  [/\bapple m\d+ (pro|max|ultra)\b/, "strong"],
  [/\brtx\b/, "strong"],
  [/\brx (6[6-9]\d\d|[7-9]\d{3})\b/, "strong"],
  [/\barc a[5-9]\d\d\b/, "strong"],
  [/\bapple m\d+\b/, "mid"],
  [/\biris xe\b/, "mid"],
  [/\barc a3\d\d\b/, "mid"],
  [/\badreno x\d/, "mid"],
  [/\bradeon\b.*\bvega\b|\bvega \d+\b/, "mid"],
  [/\bradeon \d{3}m\b/, "mid"],
  [/\bradeon graphics\b/, "mid"],
  [/\bgtx (9\d\d|1[0-6]\d\d)\b/, "mid"],
  [/\bmx ?\d{3}\b/, "mid"],
  [/\bu?hd graphics\b/, "weak"],
  [/\biris\b/, "weak"],
  [/\badreno\b/, "weak"],
  [/\bmali\b/, "weak"],
  [/\bpowervr\b/, "weak"],
  [/\bswiftshader\b/, "weak"],
  [/\bllvmpipe\b/, "weak"],
  [/\bmicrosoft basic render driver\b/, "weak"],
];

const CLASS_PICK: Record<MachineClass, [PresetName, Resolution]> = {
  weak: ["light", "75"],
  mid: ["balanced", "100"],
  unknown: ["balanced", "100"],
  strong: ["best", "100"],
};

export function normalise_renderer(name: string): string {
  return name.toLowerCase().replace(/\((r|tm)\)/g, " ").replace(/\s+/g, " ").trim();
}

export function classify_renderer(name: string): MachineClass {
  const n = normalise_renderer(name);
  for (const [pattern, cls] of RENDERER_TABLE) if (pattern.test(n)) return cls;
  return "unknown";
}

export function classify(s: Signals): MachineClass {
  if (s.mobile || (s.cores !== null && s.cores <= 4) || (s.memoryGb !== null && s.memoryGb <= 4)) return "weak";
  if (s.gpu === null) return "unknown";
  return classify_renderer(s.gpu);
}

export function pick_for(cls: MachineClass, mobile: boolean): GraphicsPick {
  const [preset, resolution] = CLASS_PICK[cls];
  const detail = { ...PRESETS[preset] };
  if (mobile) detail.viewDistance = "near";
  return { detail, resolution };
}

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v : null);

export function is_mobile_agent(agent: string, touch_points: number): boolean {
  return /iPhone|iPad|iPod|Android/.test(agent) || (agent.includes("Macintosh") && touch_points > 1);
}

export function is_mobile_device(): boolean {
  if (typeof navigator === "undefined") return false;
  return is_mobile_agent(navigator.userAgent, navigator.maxTouchPoints ?? 0);
}

// The page's graphics processor by name, from a throwaway context.
export function page_renderer(): string | null {
  try {
    const canvas = document.createElement("canvas");
    const gl = (canvas.getContext("webgl2") ?? canvas.getContext("webgl")) as WebGLRenderingContext | null;
    if (!gl) return null;
    try {
      const debug = gl.getExtension("WEBGL_debug_renderer_info");
      const name = gl.getParameter(debug ? debug.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
      return typeof name === "string" && name !== "" ? name : null;
    } finally {
      try {
        gl.getExtension("WEBGL_lose_context")?.loseContext();
      } catch {
        // Released with the canvas anyway.
      }
    }
  } catch {
    return null;
  }
}

export function page_signals(): Signals {
  const nav = navigator as Navigator & { deviceMemory?: number };
  return {
    gpu: page_renderer(),
    cores: positive(nav.hardwareConcurrency),
    memoryGb: positive(nav.deviceMemory),
    mobile: is_mobile_device(),
  };
}

interface GraphicsHook {
  signals?: { gpu?: unknown; cores?: unknown; memoryGb?: unknown; mobile?: unknown };
}

export interface PickDeps {
  // The native answer, or undefined for none (no bridge, failure, too slow).
  native: () => Promise<NativeSignals | null | undefined>;
  automated: boolean;
  hook: GraphicsHook | undefined;
  read_page: () => Signals;
  mobile_device: boolean;
  wait_ms?: number;
}

function within<T>(p: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

export async function first_launch_pick(deps: PickDeps): Promise<GraphicsPick> {
  let mobile = deps.mobile_device;
  try {
    const hooked = deps.hook?.signals;
    let signals: Signals;
    if (hooked && typeof hooked === "object") {
      signals = { gpu: text(hooked.gpu), cores: positive(hooked.cores), memoryGb: positive(hooked.memoryGb), mobile: hooked.mobile === true };
    } else if (deps.automated) {
      signals = { gpu: null, cores: null, memoryGb: null, mobile: false };
    } else {
      signals = deps.read_page();
    }
    if (hooked || !deps.automated) {
      const answer = await within(Promise.resolve().then(deps.native), deps.wait_ms ?? 1000);
      if (answer && typeof answer === "object") {
        const gpu = text(answer.gpu);
        const memory = positive(answer.memory_gb);
        if (gpu !== null) signals.gpu = gpu;
        if (memory !== null) signals.memoryGb = memory;
      }
    }
    mobile = mobile || signals.mobile;
    return pick_for(classify(signals), mobile);
  } catch {
    return pick_for("unknown", mobile);
  }
}
