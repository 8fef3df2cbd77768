// Texts from peers and files (rider names, handles, route names) reach the
// page; Svelte writes every interpolated text as text, so they can become
// markup only where a component inserts HTML itself. This keeps that to the
// one place that draws markup of our own making (the still backdrop's SVG,
// built from numbers and its own scenery names), so a stranger's name such
// as the directory stand-in's "<b>Bo</b> <img src=x onerror=alert(1)>" is
// shown inert on every screen.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(svelte|ts)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

const inserting = /\{@html\b|\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write|createContextualFragment|parseFromString/;
// Our own markup: the still backdrop's picture, made by picture_svg.
const allowed = new Map([["root/StillBackdrop.svelte", "{@html pictures[i]}"]]);

describe("texts never become markup", () => {
  it("no component inserts HTML but the backdrop's own picture", () => {
    const found: string[] = [];
    for (const file of sources(root)) {
      const name = relative(root, file).replaceAll("\\", "/");
      readFileSync(file, "utf8")
        .split("\n")
        .forEach((line, i) => {
          if (!inserting.test(line)) return;
          if (allowed.has(name) && line.includes(allowed.get(name)!)) return;
          found.push(`${name}:${i + 1}: ${line.trim()}`);
        });
    }
    expect(found).toEqual([]);
  });

  it("the backdrop's picture is built from its own values only", () => {
    const backdrop = readFileSync(join(root, "root/StillBackdrop.svelte"), "utf8");
    expect(backdrop).toMatch(/const pictures = \$derived\(shown\.layers\.map\(\(l, i\) => \(l \? picture_svg\(l\.scenery, l\.light, `still\$\{i\}`\) : ""\)\)\);/);
  });
});
