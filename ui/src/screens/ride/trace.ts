// The workout's power trace as the panel draws it. The ride keeps every
// [clock_ticks, power_w] pair; the line gets at most one point per workout
// second (the box is seconds wide, so more would not show) and grows by the
// new points only, so a long ride costs no more per snapshot than a short one.
export class TraceLine {
  #text = "";
  #drawn = 0;
  #second = -Infinity;
  #ftp = 0;

  constructor(
    private readonly ticks_per_s: number,
    private readonly height: number,
    private readonly full: number,
  ) {}

  // The polyline's points for `trace` (which only grows) at threshold `ftp_w`.
  points(trace: readonly (readonly [number, number])[], ftp_w: number): string {
    if (ftp_w !== this.#ftp || trace.length < this.#drawn) {
      this.#text = "";
      this.#drawn = 0;
      this.#second = -Infinity;
      this.#ftp = ftp_w;
    }
    for (; this.#drawn < trace.length; this.#drawn++) {
      const [t, p] = trace[this.#drawn];
      const s = Math.floor(t / this.ticks_per_s);
      if (s === this.#second) continue;
      this.#second = s;
      const y = this.height - Math.min(this.height, (p / ftp_w / this.full) * this.height);
      this.#text += `${this.#text ? " " : ""}${t / this.ticks_per_s},${y}`;
    }
    return this.#text;
  }
}
