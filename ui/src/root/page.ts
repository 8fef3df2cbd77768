// The page before and around the root: the interface size or the phone's
// viewport, the safe-area insets, and the context menu.
import { is_mobile_device } from "../lib/machine";
import { is_text_field } from "./navigation";
import { INTERFACE_SCALE, mobile_viewport, type InterfaceSize } from "../lib/stores/settings";

let scale = 1;

export function apply_interface_size(size: InterfaceSize): void {
  if (!is_mobile_device()) {
    document.documentElement.style.setProperty("--interface-size", String(INTERFACE_SCALE[size]));
  } else {
    const { width, height } = screen;
    const upright = height >= width;
    const v = mobile_viewport(size, width, height, upright);
    scale = v.scale;
    document.querySelector('meta[name="viewport"]')?.setAttribute("content", v.content);
  }
  window.dispatchEvent(new Event("zembrane:insets"));
}

interface HostInsets {
  read(): string;
}
declare global {
  interface Window {
    ZembraneInsets?: HostInsets;
  }
}

// The host's safe-area insets, in page pixels.
export function read_insets(): void {
  const host = window.ZembraneInsets;
  if (!host) return;
  try {
    const v = JSON.parse(host.read()) as Record<string, unknown>;
    const density = v.density as number;
    const sides = ["top", "right", "bottom", "left"] as const;
    if (!(typeof density === "number" && density > 0) || !sides.every((s) => Number.isFinite(v[s]))) return;
    for (const s of sides) {
      document.documentElement.style.setProperty(`--safe-${s}`, `${(v[s] as number) / density / scale}px`);
    }
  } catch {
    // The platform's own insets stay.
  }
}

function over_text_field(target: EventTarget | null): boolean {
  return target instanceof Element && is_text_field(target.closest("input, textarea, [contenteditable]"));
}

export function set_up_page(size: InterfaceSize): void {
  apply_interface_size(size);
  read_insets();
  window.addEventListener("resize", read_insets);
  window.addEventListener("zembrane:insets", read_insets);
  window.addEventListener("orientationchange", () => apply_interface_size(current_size));
  document.addEventListener("contextmenu", (e) => {
    if (!over_text_field(e.target)) e.preventDefault();
  });
  current_size = size;
}
let current_size: InterfaceSize = "medium";
export function resize_interface(size: InterfaceSize): void {
  if (size === current_size) return;
  current_size = size;
  apply_interface_size(size);
}
