#!/usr/bin/env python3
"""Draws docs/marker.svg: the orientation marker in a pattern of 9 x 7 dots (left), and the same
pattern as a photo shows it turned by 90 degrees and mirrored (right), the way the tool reads it.
Standard library only:
    python3 docs/marker_figure.py > docs/marker.svg
"""

COLS, ROWS, PITCH, R = 9, 7, 44, 8.0      # the sketch's grid, px per pitch, dot radius
FACTOR = 1.3                               # the marker's dots against the others (radius)
LEFT, TOP = 70, 120                        # the pattern panel's first dot
RIGHT = LEFT + COLS * PITCH + 150          # the photo panel's first dot
MIDDLE = ((ROWS - 1) // 2, (COLS - 1) // 2)
MARKER = {(MIDDLE[0] - 1, MIDDLE[1] - 1), (MIDDLE[0], MIDDLE[1] - 1), MIDDLE, (MIDDLE[0], MIDDLE[1] + 1)}
MARKER_FILL, DOT_FILL, PANEL = "#d04a02", "#222", "#f4f4f4"


def seen(row, col):
    """Where display dot (row, col) lies in the photo's order: mirrored, then turned clockwise."""
    col = COLS - 1 - col
    return col, ROWS - 1 - row  # the quarter turn: row, col of a COLS x ROWS grid


out = []
add = out.append
width, height = RIGHT + ROWS * PITCH + 70, TOP + COLS * PITCH + 110
add('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="13">'
    % (width, height))
add('<rect width="100%" height="100%" fill="white"/>')
add('<defs><marker id="arrow" markerWidth="10" markerHeight="8" refX="9" refY="4" orient="auto">'
    '<path d="M0,0 L10,4 L0,8 z" fill="#333"/></marker></defs>')


def dot(x, y, marker, label=None):
    add('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (x, y, R * FACTOR if marker else R,
                                                        MARKER_FILL if marker else DOT_FILL))
    if label:
        add('<text x="%g" y="%g" font-size="10" fill="white" text-anchor="middle">%s</text>' % (x, y + 3.5, label))


# The pattern.
add('<text x="%d" y="%d" font-size="15" font-weight="bold">The pattern (9 x 7 dots), drawn by pattern</text>'
    % (LEFT - 40, 34))
add('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
    % (LEFT - PITCH / 2, TOP - PITCH / 2, COLS * PITCH, ROWS * PITCH, PANEL))
for j in range(COLS):
    add('<text x="%g" y="%g" text-anchor="middle" fill="#555">%d</text>' % (LEFT + j * PITCH, TOP - PITCH / 2 - 8, j))
for i in range(ROWS):
    add('<text x="%g" y="%g" text-anchor="end" fill="#555">%d</text>' % (LEFT - PITCH / 2 - 8, TOP + i * PITCH + 4, i))
add('<text x="%g" y="%g" text-anchor="middle" fill="#555">column</text>' % (LEFT + (COLS - 1) * PITCH / 2, TOP - PITCH / 2 - 26))
add('<text x="%g" y="%g" fill="#555" transform="rotate(-90 %g %g)" text-anchor="middle">row</text>'
    % (LEFT - PITCH / 2 - 34, TOP + (ROWS - 1) * PITCH / 2, LEFT - PITCH / 2 - 34, TOP + (ROWS - 1) * PITCH / 2))
for i in range(ROWS):
    for j in range(COLS):
        dot(LEFT + j * PITCH, TOP + i * PITCH, (i, j) in MARKER, "M" if (i, j) == MIDDLE else None)
mx, my = LEFT + MIDDLE[1] * PITCH, TOP + MIDDLE[0] * PITCH
notes = [
    "M, the middle dot: row (R - 1) / 2 = 3, column (C - 1) / 2 = 4,",
    "each rounded down (with 8 columns, column 3).",
    "The marker: M, the dots left and right of it, and the dot",
    "above the left one, each 1.3 times the radius of the others",
    "and on its own grid place. No turn or mirroring of the grid",
    "maps the four onto themselves, so they tell every one apart.",
]
for k, line in enumerate(notes):
    add('<text x="%g" y="%g">%s</text>' % (LEFT - PITCH / 2, TOP + ROWS * PITCH + 10 + 18 * k, line))
add('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="#333" marker-end="url(#arrow)"/>'
    % (LEFT + 40, TOP + ROWS * PITCH - 6, mx - 10, my + 14))

# The photo: the same grid mirrored left to right, then turned 90 degrees clockwise.
add('<text x="%d" y="%d" font-size="15" font-weight="bold">A photo of it, turned 90 deg and mirrored</text>'
    % (RIGHT - 40, 34))
add('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
    % (RIGHT - PITCH / 2, TOP - PITCH / 2, ROWS * PITCH, COLS * PITCH, PANEL))
for i in range(ROWS):
    for j in range(COLS):
        r, c = seen(i, j)
        label = "M" if (i, j) == MIDDLE else ("0,0" if (i, j) == (0, 0) else None)
        dot(RIGHT + c * PITCH, TOP + r * PITCH, (i, j) in MARKER, label)
r0, c0 = seen(0, 0)
r1, c1 = seen(0, COLS - 1)
x0, y0 = RIGHT + c0 * PITCH, TOP + r0 * PITCH
x1, y1 = RIGHT + c1 * PITCH, TOP + r1 * PITCH
add('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="#0a7" stroke-width="2" marker-end="url(#arrow)" opacity="0.8"/>'
    % (x0 + 14, y0 - 14, x1 + 14, y1 + 14))
lx, ly = x0 + 30, (y0 + y1) / 2
add('<text x="%g" y="%g" fill="#0a7" text-anchor="middle" transform="rotate(-90 %g %g)">the display\'s row 0, from its dot 0,0</text>'
    % (lx, ly, lx, ly))
for k, line in enumerate(["The tool finds the four larger dots, reads the",
                          "orientation from them (log: \"the photo shows the",
                          "display turned 90 deg and mirrored\") and numbers",
                          "every dot as the display's: dot 0,0 is its top left."]):
    add('<text x="%g" y="%g">%s</text>' % (RIGHT - PITCH / 2, TOP + COLS * PITCH + 10 + 18 * k, line))
add('</svg>')
print("\n".join(out))
