// Why a world view could not be shown, in the rider's terms: the machine
// cannot draw in 3D at all (no WebGL), or this world could not be read.
export type WorldFailure = { kind: "no_webgl" } | { kind: "unreadable"; message: string };

// Whether the page can make a WebGL 2 context at all, on a canvas of its own.
export function webgl2_available(make: () => HTMLCanvasElement = () => document.createElement("canvas")): boolean {
  try {
    const gl = make().getContext("webgl2");
    if (!gl) return false;
    (gl as WebGL2RenderingContext).getExtension("WEBGL_lose_context")?.loseContext();
    return true;
  } catch {
    return false;
  }
}

export function world_failure(error: unknown, webgl: boolean): WorldFailure {
  const message = error instanceof Error ? error.message : String(error);
  if (!webgl || /WebGL context|WebGL2? (is )?not (supported|available)/i.test(message)) return { kind: "no_webgl" };
  return { kind: "unreadable", message };
}

export const FAILURE_KEYS: Record<WorldFailure["kind"], string> = {
  no_webgl: "worldView.this_computer_could_not_draw",
  unreadable: "worldView.this_route_s_world_could",
};
