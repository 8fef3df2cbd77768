import { describe, expect, it, vi } from "vitest";
import { classify, classify_renderer, first_launch_pick, is_mobile_agent, type Signals } from "./machine";
import { PRESETS } from "./stores/settings";

describe("renderer table", () => {
  it.each([
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)", "strong"],
    ["Apple M2 Max", "strong"],
    ["AMD Radeon RX 6700 XT", "strong"],
    ["AMD Radeon RX 6600", "strong"],
    ["AMD Radeon RX 5500", "unknown"],
    ["Intel(R) Arc(TM) A770 Graphics", "strong"],
    ["Intel(R) Arc(TM) A380 Graphics", "mid"],
    ["Apple M1", "mid"],
    ["Intel(R) Iris(R) Xe Graphics", "mid"],
    ["Qualcomm Adreno X1-85", "mid"],
    ["AMD Radeon(TM) Vega 8 Graphics", "mid"],
    ["AMD Radeon 680M", "mid"],
    ["AMD Radeon Graphics", "mid"],
    ["NVIDIA GeForce GTX 1650", "mid"],
    ["NVIDIA GeForce GTX 1080 Ti", "mid"],
    ["NVIDIA GeForce MX450", "mid"],
    ["Intel(R) UHD Graphics 620", "weak"],
    ["Intel(R) HD Graphics 4000", "weak"],
    ["Intel Iris Plus Graphics", "weak"],
    ["Adreno (TM) 640", "weak"],
    ["Mali-G78", "weak"],
    ["PowerVR Rogue GE8320", "weak"],
    ["Google SwiftShader", "weak"],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", "weak"],
    ["Microsoft Basic Render Driver", "weak"],
    ["Matrox G200", "unknown"],
  ])("%s is %s", (name, cls) => {
    expect(classify_renderer(name)).toBe(cls);
  });
});

describe("machine class", () => {
  const strong: Signals = { gpu: "NVIDIA GeForce RTX 4090", cores: 16, memoryGb: 32, mobile: false };
  it.each<[string, Partial<Signals>, string]>([
    ["a strong graphics processor", {}, "strong"],
    ["4 cores", { cores: 4 }, "weak"],
    ["4 GB of memory", { memoryGb: 4 }, "weak"],
    ["a phone", { mobile: true }, "weak"],
    ["no renderer", { gpu: null }, "unknown"],
    ["UHD with 8 cores and 16 GB", { gpu: "Intel(R) UHD Graphics 630", cores: 8, memoryGb: 16 }, "weak"],
  ])("%s", (_what, change, cls) => {
    expect(classify({ ...strong, ...change })).toBe(cls);
  });

  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", 5, true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", 5, true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", 0, false],
    ["Mozilla/5.0 (Linux; Android 14)", 0, true],
    ["Mozilla/5.0 (X11; Linux x86_64)", 10, false],
  ])("%s with %d touch points is mobile: %s", (agent, touch, mobile) => {
    expect(is_mobile_agent(agent, touch)).toBe(mobile);
  });
});

describe("first-launch pick", () => {
  const page: Signals = { gpu: null, cores: 8, memoryGb: 16, mobile: false };
  const deps = (over: Partial<Parameters<typeof first_launch_pick>[0]> = {}) => ({
    native: () => Promise.resolve(null),
    automated: false,
    hook: undefined,
    read_page: () => ({ ...page }),
    mobile_device: false,
    ...over,
  });

  it("a native renderer name replaces the page's", async () => {
    const pick = await first_launch_pick(deps({ native: () => Promise.resolve({ gpu: "GeForce RTX 2070", memory_gb: null }) }));
    expect(pick).toEqual({ detail: PRESETS.best, resolution: "100" });
  });

  it("native memory of 4 GB makes the machine weak", async () => {
    const pick = await first_launch_pick(deps({ native: () => Promise.resolve({ gpu: null, memory_gb: 4 }) }));
    expect(pick).toEqual({ detail: PRESETS.light, resolution: "75" });
  });

  it("a native side slower than a second does not count", async () => {
    vi.useFakeTimers();
    const slow = new Promise<{ gpu: string }>((r) => setTimeout(() => r({ gpu: "RTX 4090" }), 5000));
    const picked = first_launch_pick(deps({ native: () => slow }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(await picked).toEqual({ detail: PRESETS.balanced, resolution: "100" });
    vi.useRealTimers();
  });

  it("a failing native call leaves the page's signals", async () => {
    const read = { ...page, gpu: "Intel(R) Iris(R) Xe Graphics" };
    const pick = await first_launch_pick(deps({ native: () => Promise.reject(new Error("no")), read_page: () => read }));
    expect(pick.detail).toEqual(PRESETS.balanced);
  });

  it("under automation without hook signals nothing is asked and the pick is unknown's", async () => {
    const native = vi.fn(() => Promise.resolve({ gpu: "RTX 4090" }));
    const read_page = vi.fn(() => page);
    const pick = await first_launch_pick(deps({ automated: true, native, read_page }));
    expect(native).not.toHaveBeenCalled();
    expect(read_page).not.toHaveBeenCalled();
    expect(pick.detail).toEqual(PRESETS.balanced);
  });

  it("hook signals are taken as given, a phone among them gets the near view", async () => {
    const pick = await first_launch_pick(
      deps({ automated: true, hook: { signals: { gpu: "Apple M3 Pro", cores: 12, memoryGb: 18, mobile: true } } }),
    );
    expect(pick).toEqual({ detail: { ...PRESETS.light, viewDistance: "near" }, resolution: "75" });
  });

  it("a throwing page read gives the unknown pick, near on a phone", async () => {
    const pick = await first_launch_pick(deps({ mobile_device: true, read_page: () => { throw new Error("boom"); } }));
    expect(pick).toEqual({ detail: { ...PRESETS.balanced, viewDistance: "near" }, resolution: "100" });
  });
});
