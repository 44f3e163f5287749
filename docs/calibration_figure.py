#!/usr/bin/env python3
"""Draws docs/calibration_figure.svg: the display's dot grid with its node mesh and the zones of
the model f (left), and the same dots in the photo (right). Standard library only:
    python3 docs/calibration_figure.py > docs/calibration_figure.svg
"""

ROWS, COLS, PITCH = 5, 7, 40          # dot grid of the sketch, display px per pitch (scaled)
DISPLAY_W, DISPLAY_H = COLS * PITCH, ROWS * PITCH
LEFT, TOP = 150, 150                   # where the display panel starts
RIGHT = LEFT + DISPLAY_W + 230       # where the photo panel starts


def photo(x, y):
    """A barrel-distorted, slightly rotated view of display point (x, y), for the right panel."""
    cx, cy = DISPLAY_W / 2, DISPLAY_H / 2
    u, v = (x - cx) / 200.0, (y - cy) / 200.0
    r2 = u * u + v * v
    s = 1.0 - 0.18 * r2
    u, v = u * s, v * s
    u, v = u - 0.06 * v, v + 0.06 * u
    return RIGHT + cx + 190 * u, TOP + cy + 190 * v


out = []
add = out.append
add('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">'
    % (RIGHT + DISPLAY_W + 120, TOP + DISPLAY_H + 230))
add('<rect width="100%" height="100%" fill="white"/>')
add('<defs><marker id="arrow" markerWidth="10" markerHeight="8" refX="9" refY="4" orient="auto">'
    '<path d="M0,0 L10,4 L0,8 z" fill="#333"/></marker></defs>')

# Zones of f around the dots (dots sit at block centres: half a pitch in from the display edge).
dot0 = (LEFT + PITCH / 2, TOP + PITCH / 2)
span = ((COLS - 1) * PITCH, (ROWS - 1) * PITCH)
for rings, colour, label in ((3.4, "#f3f3f3", "the continuation E, far out the homography"),
                             (2, "#dcecf9", "S blends into E over 2 pitches"),
                             (0, "#c9e7c4", "S, the spline through the dots")):
    add('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
        % (dot0[0] - rings * PITCH, dot0[1] - rings * PITCH, span[0] + 2 * rings * PITCH,
           span[1] + 2 * rings * PITCH, colour))
add('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#000" stroke-width="1.5"/>'
    % (LEFT, TOP, DISPLAY_W, DISPLAY_H))

# Mesh nodes p(m, n) = (n BW, m BH): one per pitch, reaching one node past the right and bottom edges.
for m in range(ROWS + 1):
    for n in range(COLS + 1):
        x, y = LEFT + n * PITCH, TOP + m * PITCH
        add('<path d="M%g,%g h6 M%g,%g v6" stroke="#c0392b" stroke-width="1.2"/>' % (x - 3, y, x, y - 3))
for i in range(ROWS):
    for j in range(COLS):
        x, y = dot0[0] + j * PITCH, dot0[1] + i * PITCH
        add('<circle cx="%g" cy="%g" r="4" fill="#1f4e79"/>' % (x, y))
        px, py = photo(x - LEFT, y - TOP)
        add('<circle cx="%.1f" cy="%.1f" r="4" fill="#1f4e79"/>' % (px, py))

# The photo's view of the display outline.
edge = []
for t in range(41):
    edge.append(photo(DISPLAY_W * t / 40, 0))
for t in range(41):
    edge.append(photo(DISPLAY_W, DISPLAY_H * t / 40))
for t in range(41):
    edge.append(photo(DISPLAY_W * (1 - t / 40), DISPLAY_H))
for t in range(41):
    edge.append(photo(0, DISPLAY_H * (1 - t / 40)))
add('<polyline fill="none" stroke="#000" stroke-width="1.5" points="%s"/>'
    % " ".join("%.1f,%.1f" % p for p in edge))

add('<text x="%d" y="%d" font-weight="bold">display: dots P(i,j), nodes p(m,n)</text>' % (LEFT - 40, TOP - 125))
add('<text x="%d" y="%d" font-weight="bold">photo: dots C(i,j)</text>' % (RIGHT, TOP - 125))
y0 = TOP + DISPLAY_H + 170
add('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333" marker-end="url(#arrow)"/>'
    % (LEFT + DISPLAY_W + 50, TOP + DISPLAY_H / 2 - 12, RIGHT - 30, TOP + DISPLAY_H / 2 - 12))
add('<text x="%d" y="%d">f (smooth, f(P) ~ C)</text>' % (LEFT + DISPLAY_W + 55, TOP + DISPLAY_H / 2 - 18))
add('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333" marker-end="url(#arrow)"/>'
    % (RIGHT - 30, TOP + DISPLAY_H / 2 + 12, LEFT + DISPLAY_W + 50, TOP + DISPLAY_H / 2 + 12))
add('<text x="%d" y="%d">g^-1 (best similarity)</text>' % (LEFT + DISPLAY_W + 55, TOP + DISPLAY_H / 2 + 28))

legend = [("#c9e7c4", "inside the dots: S, the spline through them (smoothed if noisy)"),
          ("#dcecf9", "two pitches out: S blends into the continuation E"),
          ("#f3f3f3", "beyond: E, chosen by evidence; far out the homography")]
for k, (colour, text) in enumerate(legend):
    add('<rect x="%d" y="%d" width="14" height="14" fill="%s" stroke="#999"/>' % (LEFT - 40, y0 + 20 * k - 11, colour))
    add('<text x="%d" y="%d">%s</text>' % (LEFT - 20, y0 + 20 * k, text))
add('<path d="M%d,%d h8 M%d,%d v8" stroke="#c0392b" stroke-width="1.2"/>' % (RIGHT, y0 - 4, RIGHT + 4, y0 - 8))
add('<text x="%d" y="%d">mesh node: M(p) = Z^-1(R(p)), or R^-1(Z(p)) reversed</text>' % (RIGHT + 16, y0))
add('<circle cx="%d" cy="%d" r="4" fill="#1f4e79"/>' % (RIGHT + 4, y0 + 16))
add('<text x="%d" y="%d">dot centre; R = g^-1 o f</text>' % (RIGHT + 16, y0 + 20))
add('</svg>')
print("\n".join(out))
