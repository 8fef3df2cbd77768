// The sceneries a road is drawn in: the ride start's art and the still
// backdrop behind the screens without a picture of their own.
export type Scenery = "paris" | "berlin" | "munich" | "arena" | "mountains" | "lake" | "coast";
