// The kit's rarities in their order, each with its colour: the hub's set mark,
// the kit door's badge and the riders window read them from here.
export const RARITIES = ["stock", "club", "pro", "grand_tour", "legend"] as const;
export type Rarity = (typeof RARITIES)[number];
export const RARITY_COLOURS: Record<Rarity, string> = {
  stock: "#9aa3b2",
  club: "#3ee0a0",
  pro: "rgb(79, 179, 255)",
  grand_tour: "#b77bff",
  legend: "#f5c542",
};
export const is_rarity = (v: unknown): v is Rarity => typeof v === "string" && (RARITIES as readonly string[]).includes(v);
// The name is in the catalogues under "shell.rarity.<rarity>".
export const rarity_key = (r: Rarity) => `shell.rarity.${r}`;
