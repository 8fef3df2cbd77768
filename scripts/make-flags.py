#!/usr/bin/env python3
"""Writes the interface's country flags (ui/public/flags/<code>.svg).

The flags are our own simplified drawings, made from the table below: each
is a ground of stripes (or a plain field) with at most a few overlays such
as a hoist triangle, a disc, a cross or a canton. They are meant to be
recognised at the size of a list row, not to be heraldic copies; emblems
and seals are left out. Run it after changing the table:

    python3 scripts/make-flags.py
"""
import os
import sys

W, H = 30, 20
C = {
    "R": "#ce1126", "W": "#ffffff", "B": "#0038a8", "N": "#012169", "G": "#009a49", "Y": "#fcd116",
    "K": "#000000", "O": "#ff8200", "L": "#74acdf", "M": "#8d1b3d", "D": "#006233", "S": "#e4002b",
    "T": "#00a3dd", "P": "#6d2077",
}

# Drawing of each code: "ground;overlay;overlay". Grounds: h:A,B,C (stripes
# top to bottom), v:A,B,C (left to right), hw:A,B,A:1,2,1 (weighted), plain:A.
# Overlays: tri:A (hoist triangle), disc:A[:r[:x]], cross:A (centred),
# nordic:A[:B] (off-centre cross, B inside), saltire:A, canton:GROUND,
# star:A[:x], band:A (diagonal band), chevron:A.
FLAGS = {
    "ad": "v:B,Y,R", "ae": "h:G,W,K;hoistbar:R", "af": "v:K,R,G", "ag": "h:K,L,W;tri2:R", "ai": "plain:N;union;disc:W:3:22",
    "al": "plain:R;star:K", "am": "h:R,B,O", "ao": "h:R,K;star:Y", "aq": "plain:L;disc:W:5", "ar": "h:L,W,L;disc:Y:2",
    "as": "plain:N;tri3:W", "at": "h:R,W,R", "au": "plain:N;union;star:W:22", "aw": "plain:L;stripe:Y", "ax": "plain:L;nordic:Y:R",
    "az": "h:T,R,G", "ba": "plain:N;tri4:Y", "bb": "v:N,Y,N", "bd": "plain:G;disc:R:5:13", "be": "v:K,Y,R",
    "bf": "h:R,G;star:Y", "bg": "h:W,G,R", "bh": "v:W,R:1,3", "bi": "plain:R;saltire:W;disc:W:4", "bj": "plain:Y;lower:R;hoist:G",
    "bl": "v:B,W,R", "bm": "plain:R;union", "bn": "plain:Y;band:W", "bo": "h:R,Y,G", "bq": "h:R,W,B",
    "br": "plain:G;diamond:Y;disc:N:4", "bs": "h:T,Y,T;tri:K", "bt": "plain:Y;lower:O", "bv": "plain:R;nordic:W:N", "bw": "hw:L,W,K,W,L:9,1,4,1,9",
    "by": "hw:R,G:2,1", "bz": "hw:R,B,R:1,8,1;disc:W:5", "ca": "vw:R,W,R:1,2,1;leaf:R", "cc": "plain:G;disc:Y:3", "cd": "plain:T;band:R;star:Y:6",
    "cf": "h:B,W,G,Y;vbar:R", "cg": "plain:G;lower:R;band:Y", "ch": "plain:R;cross:W", "ci": "v:O,W,G", "ck": "plain:N;union;disc:W:4:22",
    "cl": "h:W,R;canton:B;star:W:5", "cm": "v:G,R,Y;star:Y", "cn": "plain:R;star:Y:6", "co": "hw:Y,B,R:2,1,1", "cr": "hw:B,W,R,W,B:1,1,2,1,1",
    "cu": "h:B,W,B,W,B;tri:R", "cv": "hw:B,W,R,W,B:6,1,1,1,3", "cw": "hw:B,Y,B:6,1,3", "cx": "plain:B;lower:G;disc:Y:3", "cy": "plain:W;disc:O:4",
    "cz": "h:W,R;tri:B", "de": "h:K,R,Y", "dj": "h:T,G;tri:W", "dk": "plain:R;nordic:W", "dm": "plain:G;cross:Y;disc:R:4",
    "do": "plain:B;quarter:R;cross:W", "dz": "v:G,W;disc:R:3", "ec": "hw:Y,B,R:2,1,1", "ee": "h:B,K,W", "eg": "h:R,W,K",
    "eh": "h:K,W,G;tri:R", "er": "plain:G;lower:T;tri:R", "es": "hw:R,Y,R:1,2,1", "et": "h:G,Y,R;disc:B:4", "fi": "plain:W;nordic:N",
    "fj": "plain:L;union", "fk": "plain:N;union;disc:W:3:22", "fm": "plain:L;star:W", "fo": "plain:W;nordic:T:R", "fr": "v:B,W,R",
    "ga": "h:G,Y,B", "gb": "plain:N;union", "gd": "plain:R;inner:Y;disc:R:2", "ge": "plain:W;cross:R", "gf": "v:B,W,R",
    "gg": "plain:W;cross:R", "gh": "h:R,Y,G;star:K", "gi": "hw:W,R:2,1", "gl": "h:W,R;disc:R:5:11", "gm": "hw:R,W,B,W,G:6,1,4,1,6",
    "gn": "v:R,Y,G", "gp": "v:B,W,R", "gq": "h:G,W,R;tri:T", "gr": "h:B,W,B,W,B,W,B,W,B;canton:B;cantoncross:W", "gs": "plain:N;union",
    "gt": "v:L,W,L", "gu": "plain:N;inner:R;disc:L:5", "gw": "h:Y,G;hoistbar:R", "gy": "plain:G;tri:Y;tri5:R", "hk": "plain:S;disc:W:4",
    "hm": "plain:N;union;star:W:22", "hn": "h:B,W,B;star:B", "hr": "h:R,W,B", "ht": "h:B,R", "hu": "h:R,W,G",
    "id": "h:R,W", "ie": "v:G,W,O", "il": "hw:W,B,W,B,W:1,1,4,1,1", "im": "plain:R;disc:W:3", "in": "h:O,W,G;disc:N:2",
    "io": "h:W,B,W,B,W,B,W,B;union", "iq": "h:R,W,K", "ir": "h:G,W,R", "is": "plain:B;nordic:W:R", "it": "v:G,W,R",
    "je": "plain:W;saltire:R", "jm": "plain:G;saltire:Y;wedges:K", "jo": "h:K,W,G;tri:R", "jp": "plain:W;disc:R:6", "ke": "hw:K,W,R,W,G:4,1,4,1,4",
    "kg": "plain:R;disc:Y:5", "kh": "hw:B,R,B:1,2,1", "ki": "h:R,B;lower:B", "km": "h:Y,W,R,B;tri:G", "kn": "plain:G;lower:R;band:K",
    "kp": "hw:B,W,R,W,B:3,1,10,1,3;disc:W:4:10", "kr": "plain:W;disc:R:5;yang:B", "kw": "h:G,W,R;trap:K", "ky": "plain:N;union;disc:W:3:22", "kz": "plain:T;disc:Y:4",
    "la": "hw:R,B,R:1,2,1;disc:W:4", "lb": "hw:R,W,R:1,2,1;tree:G", "lc": "plain:L;peak:W;peak2:K;tri6:Y", "li": "h:B,R;star:Y:6", "lk": "plain:O;inner:M",
    "lr": "h:R,W,R,W,R,W,R,W,R,W,R;canton:N;star:W:5", "ls": "hw:B,W,G:1,2,1", "lt": "h:Y,G,R", "lu": "h:R,W,T", "lv": "hw:M,W,M:2,1,2",
    "ly": "hw:R,K,G:1,2,1;disc:W:3", "ma": "plain:R;star:G", "mc": "h:R,W", "md": "v:B,Y,R", "me": "plain:R;inner:Y",
    "mf": "v:B,W,R", "mg": "h:R,G;hoist:W", "mh": "plain:B;band:O", "mk": "plain:R;disc:Y:5", "ml": "v:G,Y,R",
    "mm": "h:Y,G,R;star:W", "mn": "v:R,B,R", "mo": "plain:G;disc:W:4", "mp": "plain:B;disc:W:5", "mq": "v:B,W,R",
    "mr": "hw:R,G,R:1,5,1;star:Y", "ms": "plain:N;union;disc:W:3:22", "mt": "v:W,R", "mu": "h:R,B,Y,G", "mv": "plain:R;inner:G;disc:W:3",
    "mw": "h:K,R,G;disc:R:2", "mx": "v:G,W,R", "my": "h:R,W,R,W,R,W,R,W,R,W,R,W,R,W;canton:N;star:Y:5", "mz": "h:G,K,Y;tri:R", "na": "plain:B;lower:G;band:R",
    "nc": "h:B,R,G;disc:Y:5:11", "ne": "h:O,W,G;disc:O:2", "nf": "vw:G,W,G:1,2,1;tree:G", "ng": "v:G,W,G", "ni": "v:B,W,B",
    "nl": "h:R,W,B", "no": "plain:R;nordic:W:N", "np": "plain:W;pennant:R", "nr": "plain:N;bar:Y;star:W:8", "nu": "plain:Y;canton:N",
    "nz": "plain:N;union;star:R:22", "om": "h:W,R,G;hoistbar:R", "pa": "quarters:W,R,B,W", "pe": "v:R,W,R", "pf": "hw:R,W,R:1,2,1;disc:R:3",
    "pg": "plain:K;upper:R", "ph": "h:B,R;tri:W", "pk": "plain:D;hoist:W;disc:W:4:19", "pl": "h:W,R", "pm": "v:B,W,R",
    "pn": "plain:N;union", "pr": "h:R,W,R,W,R;tri:B", "ps": "h:K,W,G;tri:R", "pt": "vw:G,R:2,3;disc:Y:4:12", "pw": "plain:L;disc:Y:5:13",
    "py": "h:R,W,B", "qa": "plain:M;hoist:W", "re": "v:B,W,R", "ro": "v:B,Y,R", "rs": "h:R,B,W",
    "ru": "h:W,B,R", "rw": "hw:L,Y,G:2,1,1;disc:Y:2:24", "sa": "plain:D;bar:W", "sb": "plain:B;lower:G;band:Y", "sc": "h:B,Y,R,W,G",
    "sd": "h:R,W,K;tri:G", "se": "plain:B;nordic:Y", "sg": "h:R,W;disc:W:3:7", "sh": "plain:N;union", "si": "h:W,B,R",
    "sj": "plain:R;nordic:W:N", "sk": "h:W,B,R", "sl": "h:G,W,B", "sm": "h:W,L", "sn": "v:G,Y,R;star:G",
    "so": "plain:L;star:W", "sr": "hw:G,W,R,W,G:2,1,4,1,2;star:Y", "ss": "h:K,R,G;tri:B", "st": "hw:G,Y,G:2,3,2;tri:R", "sv": "h:B,W,B",
    "sx": "h:R,B;tri:W", "sy": "h:R,W,K", "sz": "hw:B,Y,R,Y,B:3,1,6,1,3", "tc": "plain:N;union;disc:Y:3:22", "td": "v:B,Y,R",
    "tf": "plain:N;canton:v:B,W,R", "tg": "h:G,Y,G,Y,G;canton:R;star:W:5", "th": "hw:R,W,N,W,R:1,1,2,1,1", "tj": "hw:R,W,G:2,3,2", "tk": "plain:B;star:Y",
    "tl": "plain:R;tri:Y;tri5:K", "tm": "plain:G;hoistbar:R", "tn": "plain:R;disc:W:5", "to": "plain:R;canton:W;cantoncross:R", "tr": "plain:R;disc:W:5:12",
    "tt": "plain:R;band:K", "tv": "plain:L;union", "tw": "plain:R;canton:N;disc:W:3:7", "tz": "plain:G;lower:T;band:K", "ua": "h:B,Y",
    "ug": "h:K,Y,R,K,Y,R;disc:W:4", "um": "h:R,W,R,W,R,W,R,W,R,W,R,W,R;canton:N", "us": "h:R,W,R,W,R,W,R,W,R,W,R,W,R;canton:N", "uy": "h:W,L,W,L,W,L,W,L,W;canton:W;disc:Y:3:7", "uz": "h:T,W,G",
    "va": "v:Y,W", "vc": "vw:B,Y,G:1,2,1", "ve": "h:Y,B,R", "vg": "plain:N;union;disc:G:3:22", "vi": "plain:W;disc:Y:4",
    "vn": "plain:R;star:Y", "vu": "h:R,G;tri:K", "wf": "plain:R;canton:v:B,W,R", "ws": "plain:R;canton:N;star:W:7", "ye": "h:R,W,K",
    "yt": "plain:W;disc:R:4", "za": "h:R,W,B;chevron:G", "zm": "plain:G;stripes:R,K,O", "zw": "h:G,Y,R,K,R,Y,G;tri:W",
}

def col(k):
    return C[k]

def stripes(colours, weights, vertical):
    total = sum(weights)
    out, at = [], 0.0
    for c, w in zip(colours, weights):
        size = (W if vertical else H) * w / total
        if vertical:
            out.append(f'<rect x="{at:.3f}" y="0" width="{size + 0.01:.3f}" height="{H}" fill="{col(c)}"/>')
        else:
            out.append(f'<rect x="0" y="{at:.3f}" width="{W}" height="{size + 0.01:.3f}" fill="{col(c)}"/>')
        at += size
    return out

def ground(design):
    kind, _, rest = design.partition(":")
    if kind == "plain":
        return [f'<rect width="{W}" height="{H}" fill="{col(rest)}"/>']
    parts = rest.split(":")
    colours = parts[0].split(",")
    weights = [float(w) for w in parts[1].split(",")] if len(parts) > 1 else [1] * len(colours)
    if kind in ("h", "hw"):
        return stripes(colours, weights, False)
    if kind in ("v", "vw"):
        return stripes(colours, weights, True)
    if kind == "quarters":
        a, b, c, d = colours
        return [f'<rect width="15" height="10" fill="{col(a)}"/>', f'<rect x="15" width="15" height="10" fill="{col(b)}"/>',
                f'<rect y="10" width="15" height="10" fill="{col(c)}"/>', f'<rect x="15" y="10" width="15" height="10" fill="{col(d)}"/>']
    raise ValueError(design)

def star(cx, cy, r, fill):
    import math
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.4
        pts.append(f"{cx + rr * math.cos(a):.2f},{cy + rr * math.sin(a):.2f}")
    return f'<polygon points="{" ".join(pts)}" fill="{fill}"/>'

def union(x=0, y=0, w=W, h=H):
    # The crosses of a union canton, simplified.
    return [f'<g transform="translate({x} {y}) scale({w / 30} {h / 20})">',
            '<rect width="30" height="20" fill="#012169"/>',
            '<path d="M0 0L30 20M30 0L0 20" stroke="#fff" stroke-width="4"/>',
            '<path d="M0 0L30 20M30 0L0 20" stroke="#c8102e" stroke-width="1.4"/>',
            '<path d="M15 0V20M0 10H30" stroke="#fff" stroke-width="6"/>',
            '<path d="M15 0V20M0 10H30" stroke="#c8102e" stroke-width="3.4"/>', '</g>']

def overlay(design, code):
    kind, _, rest = design.partition(":")
    args = rest.split(":") if rest else []
    c = col(args[0]) if args and args[0] in C else None
    if kind == "union":
        # The whole flag for the kingdom itself, else the canton.
        return union() if code == "gb" else union(0, 0, 15, 10)
    if kind == "tri":
        return [f'<polygon points="0,0 {W * 0.45},{H / 2} 0,{H}" fill="{c}"/>']
    if kind == "tri2":
        return [f'<polygon points="0,0 15,20 30,0 30,20 0,20 0,0" fill="{c}"/>']
    if kind == "tri3":
        return [f'<polygon points="30,0 30,20 4,10" fill="{c}"/>']
    if kind == "tri4":
        return [f'<polygon points="8,0 22,0 22,20" fill="{c}"/>']
    if kind == "tri5":
        return [f'<polygon points="0,0 {W * 0.3},{H / 2} 0,{H}" fill="{c}"/>']
    if kind == "tri6":
        return [f'<polygon points="10,16 15,7 20,16" fill="{c}"/>']
    if kind == "disc":
        r = float(args[1]) if len(args) > 1 else 4
        x = float(args[2]) if len(args) > 2 else W / 2
        return [f'<circle cx="{x}" cy="{H / 2}" r="{r}" fill="{c}"/>']
    if kind == "star":
        x = float(args[1]) if len(args) > 1 else W / 2
        r = 3.2 if x == W / 2 else 2.2
        y = H / 2 if x == W / 2 or x > 15 else 5
        if x == 22:
            y = 13
        return [star(x, y, r, c)]
    if kind == "cross":
        return [f'<rect x="13" y="4" width="4" height="12" fill="{c}"/>', f'<rect x="9" y="8" width="12" height="4" fill="{c}"/>']
    if kind == "nordic":
        out = [f'<rect x="8" y="0" width="5" height="{H}" fill="{c}"/>', f'<rect x="0" y="7.5" width="{W}" height="5" fill="{c}"/>']
        if len(args) > 1:
            inner = col(args[1])
            out += [f'<rect x="9.5" y="0" width="2" height="{H}" fill="{inner}"/>', f'<rect x="0" y="9" width="{W}" height="2" fill="{inner}"/>']
        return out
    if kind == "saltire":
        return [f'<path d="M0 0L30 20M30 0L0 20" stroke="{c}" stroke-width="3"/>']
    if kind == "band":
        return [f'<path d="M0 20L30 0" stroke="{c}" stroke-width="5"/>']
    if kind == "canton":
        if rest.startswith("v:"):
            return [f'<g transform="scale(0.5)">', *ground(rest), "</g>"]
        return [f'<rect width="{W * 0.45 if code not in ("us", "um", "lr", "my") else W * 0.4}" height="{H / 2 if code not in ("us", "um") else H * 7 / 13}" fill="{c}"/>']
    if kind == "cantoncross":
        return [f'<rect x="5" y="0" width="2" height="10" fill="{c}"/>', f'<rect x="0" y="4" width="13.5" height="2" fill="{c}"/>']
    if kind == "lower":
        return [f'<polygon points="30,0 30,20 0,20" fill="{c}"/>']
    if kind == "upper":
        return [f'<polygon points="0,0 30,0 30,20" fill="{c}"/>']
    if kind == "hoist":
        return [f'<rect width="{W * 0.3}" height="{H}" fill="{c}"/>']
    if kind == "hoistbar":
        return [f'<rect width="{W * 0.25}" height="{H}" fill="{c}"/>']
    if kind == "vbar":
        return [f'<rect x="13" width="4" height="{H}" fill="{c}"/>']
    if kind == "bar":
        return [f'<rect x="6" y="9" width="18" height="2" fill="{c}"/>']
    if kind == "stripe":
        return [f'<rect y="14" width="{W}" height="1.5" fill="{c}"/>']
    if kind == "stripes":
        cs = rest.split(",")
        return [f'<rect x="{20 + i * 2.5}" y="9" width="2.5" height="11" fill="{col(k)}"/>' for i, k in enumerate(cs)]
    if kind == "diamond":
        return [f'<polygon points="15,2 28,10 15,18 2,10" fill="{c}"/>']
    if kind == "inner":
        return [f'<rect x="3" y="3" width="24" height="14" fill="{c}"/>']
    if kind == "chevron":
        return [f'<path d="M0 0L14 10L0 20" stroke="#fff" stroke-width="6" fill="none"/>',
                f'<path d="M0 0L14 10L0 20" stroke="{c}" stroke-width="3.5" fill="none"/>', '<polygon points="0,2.5 11,10 0,17.5" fill="#000"/>']
    if kind == "leaf":
        return [star(15, 10, 4.5, c)]
    if kind == "tree":
        return [f'<polygon points="15,4 20,15 10,15" fill="{c}"/>']
    if kind == "quarter":
        return [f'<rect x="15" y="0" width="15" height="10" fill="{c}"/>', f'<rect x="0" y="10" width="15" height="10" fill="{c}"/>']
    if kind == "wedges":
        return [f'<polygon points="0,1.5 12,10 0,18.5" fill="{c}"/>', f'<polygon points="30,1.5 18,10 30,18.5" fill="{c}"/>']
    if kind == "yang":
        return [f'<path d="M10 10A5 5 0 0 0 20 10Z" fill="{c}"/>']
    if kind == "trap":
        return [f'<polygon points="0,0 8,6.67 8,13.33 0,20" fill="{c}"/>']
    if kind == "peak":
        return [f'<polygon points="9,17 15,3 21,17" fill="{c}"/>']
    if kind == "peak2":
        return [f'<polygon points="11,17 15,7 19,17" fill="{c}"/>']
    if kind == "pennant":
        return [f'<polygon points="2,1 22,9 9,9 22,19 2,19" fill="{c}" stroke="#003893" stroke-width="1"/>']
    raise ValueError(f"{code}: {design}")

def svg(code, design):
    parts = design.split(";")
    body = ground(parts[0])
    for p in parts[1:]:
        body += overlay(p, code)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {W} {H}" width="{W}" height="{H}">'
            + "".join(body) + "</svg>\n")

def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui")
    codes_ts = open(os.path.join(root, "src/lib/i18n/countries.ts")).read()
    import re
    listed = " ".join(re.findall(r'"([a-z ]+)"', codes_ts.split("COUNTRY_CODES")[1].split(".split")[0])).split()
    missing = sorted(set(listed) - set(FLAGS))
    extra = sorted(set(FLAGS) - set(listed))
    if missing or extra:
        sys.exit(f"flags table out of step with the country list: missing {missing}, extra {extra}")
    out = os.path.join(root, "public/flags")
    os.makedirs(out, exist_ok=True)
    for code in listed:
        with open(os.path.join(out, f"{code}.svg"), "w") as f:
            f.write(svg(code, FLAGS[code]))
    print(f"{len(listed)} flags written to {os.path.relpath(out)}")

if __name__ == "__main__":
    main()
