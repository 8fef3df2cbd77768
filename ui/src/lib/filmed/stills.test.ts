import { describe, expect, it, vi } from "vitest";
import { still_memo } from "./stills";

const jpeg = new Uint8Array([0xff, 0xd8, 0xff]).buffer;

describe("filmed road stills", () => {
  it.each([
    ["a picture becomes its address", () => Promise.resolve(jpeg), "blob:lake"],
    ["no picture: none", () => Promise.resolve(null), null],
    ["empty bytes: none", () => Promise.resolve(new ArrayBuffer(0)), null],
    ["a failed call: none", () => Promise.reject(new Error("is not there")), null],
  ])("%s", async (_, answer, want) => {
    const memo = still_memo(answer, () => "blob:lake");
    expect(await memo.still("lake")).toBe(want);
  });

  it("asks once per road, and the loading finds what the room asked for", async () => {
    const load = vi.fn(() => Promise.resolve(jpeg));
    const memo = still_memo(load, () => "blob:x");
    await memo.still("lake");
    await memo.still("lake");
    expect(load).toHaveBeenCalledTimes(1);
    expect(await memo.known("lake")).toBe("blob:x");
    expect(await memo.known("hills")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });
});
