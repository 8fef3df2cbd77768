// The devices the native side holds for the rider, fed by its events and by
// the answer to held_devices; an answer older than an event is dropped.
export interface HeldTrainer {
  id: string;
  name: string;
  capabilities: unknown;
}
interface HeldPayload {
  id?: unknown;
  name?: unknown;
  capabilities?: unknown;
  state?: unknown;
  [k: string]: unknown;
}

const as_payload = (v: unknown): HeldPayload | null => (v && typeof v === "object" ? (v as HeldPayload) : null);

export class DevicesState {
  connectedTrainer: HeldTrainer | null = $state(null);
  trainerHeldState: unknown = $state(null);
  pairedHeartRateMonitor: { id: string; name: string } | null = $state(null);
  heartRateHeldState: unknown = $state(null);
  pairedShifter: unknown = $state(null);
  shifterChosen: string | null = $state(null);
  shifterHelpOpen = $state(false);
  deviceChanges = $state(0);

  // Called when a trainer connects: the ride waiting for one runs.
  onTrainer: (() => void) | null = null;
  // Remembers that the shifter help was seen (a settings flag).
  shifterHelpSeen: () => boolean = () => true;
  markShifterHelpSeen: () => void = () => {};

  applyHeldTrainer(payload: unknown) {
    this.deviceChanges++;
    const p = as_payload(payload);
    if (!p || typeof p.id !== "string") {
      this.connectedTrainer = null;
      this.trainerHeldState = null;
      return;
    }
    const same = this.connectedTrainer?.id === p.id ? this.connectedTrainer : null;
    this.connectedTrainer = {
      ...(same ?? {}),
      id: p.id,
      name: typeof p.name === "string" ? p.name : (same?.name ?? ""),
      capabilities: p.capabilities ?? null,
    };
    this.trainerHeldState = p.state ?? null;
    this.onTrainer?.();
  }

  applyHeldHeartRateMonitor(payload: unknown) {
    this.deviceChanges++;
    const p = as_payload(payload);
    if (!p || typeof p.id !== "string") {
      this.pairedHeartRateMonitor = null;
      this.heartRateHeldState = null;
      return;
    }
    this.pairedHeartRateMonitor = { id: p.id, name: typeof p.name === "string" ? p.name : "" };
    this.heartRateHeldState = p.state ?? null;
  }

  applyHeldShifter(payload: unknown) {
    this.deviceChanges++;
    this.pairedShifter = payload ?? null;
    const p = as_payload(payload);
    if (p && this.shifterChosen !== null && p.id === this.shifterChosen && p.state === "connected") {
      this.shifterChosen = null;
      if (!this.shifterHelpSeen()) {
        this.markShifterHelpSeen();
        this.shifterHelpOpen = true;
      }
    }
  }

  heldDevicesAsked(): number {
    return this.deviceChanges;
  }

  applyHeldDevices(answer: unknown, asked: number) {
    if (asked !== this.deviceChanges) return;
    const a = as_payload(answer);
    if (!a) return;
    this.applyHeldTrainer(a.trainer ?? null);
    this.applyHeldHeartRateMonitor(a.heart_rate_monitor ?? null);
    this.applyHeldShifter(a.shifter ?? null);
  }
}
