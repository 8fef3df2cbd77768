// A stand-in audio context for tests: it records every node made, every
// connection and every scheduled change, so a test can read the graph.
export type ParamEvent = [kind: string, value: number, time: number, extra?: number];

export class FakeParam {
  events: ParamEvent[] = [];
  constructor(private v = 0) {}
  get value() {
    return this.v;
  }
  set value(x: number) {
    this.v = x;
    this.events.push(["value", x, -1]);
  }
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
    return this;
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(["linear", v, t]);
    return this;
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["exp", v, t]);
    return this;
  }
  setTargetAtTime(v: number, t: number, c: number) {
    this.events.push(["target", v, t, c]);
    return this;
  }
  // The last value asked for, by whichever means.
  last(): number | undefined {
    return this.events.at(-1)?.[1];
  }
}

export class FakeNode {
  outputs: (FakeNode | FakeParam)[] = [];
  started: [number, number?][] = [];
  stopped: number[] = [];
  [key: string]: unknown;
  constructor(readonly kind: string, params: string[] = []) {
    for (const p of params) this[p] = new FakeParam();
  }
  connect(to: FakeNode | FakeParam) {
    this.outputs.push(to);
    return to;
  }
  start(t = 0, offset?: number) {
    this.started.push([t, offset]);
  }
  stop(t = 0) {
    this.stopped.push(t);
  }
}

export class FakeAudioContext {
  nodes: FakeNode[] = [];
  state: "running" | "suspended" = "suspended";
  currentTime = 0;
  sampleRate = 8000;
  resumes = 0;
  suspends = 0;
  destination = new FakeNode("destination");

  private make(kind: string, params: string[] = []) {
    const n = new FakeNode(kind, params);
    this.nodes.push(n);
    return n;
  }
  of(kind: string) {
    return this.nodes.filter((n) => n.kind === kind);
  }
  createGain() {
    return this.make("gain", ["gain"]);
  }
  createOscillator() {
    const n = this.make("oscillator", ["frequency"]);
    n.type = "sine";
    return n;
  }
  createBiquadFilter() {
    const n = this.make("biquad", ["frequency", "Q"]);
    n.type = "lowpass";
    return n;
  }
  createBufferSource() {
    return this.make("buffer", []);
  }
  createDynamicsCompressor() {
    return this.make("compressor", ["threshold", "knee", "ratio", "attack", "release"]);
  }
  createAnalyser() {
    return this.make("analyser", []);
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { numberOfChannels: channels, length, sampleRate, getChannelData: (c: number) => data[c] };
  }
  resume() {
    this.resumes++;
    this.state = "running";
    return Promise.resolve();
  }
  suspend() {
    this.suspends++;
    this.state = "suspended";
    return Promise.resolve();
  }
}

// The fake as the engine's type wants it.
export const as_context = (f: FakeAudioContext) => f as unknown as AudioContext;
