#!/usr/bin/python3
"""Checks a screenshot of the game's board against what the game had on its screen.

The game's screen comes from replaying the run's recording headless (--dump-attributes): its
glyphs and colour attributes, cell by cell. Two or three replays that end one poll apart are
given, because the shot is taken inside a tick; a cell they disagree on may show either.

  check_screen.py board DISPLAY SHOT.ppm SCREEN... [--colours N] [--wide]   the board, paused
  check_screen.py note DISPLAY SHOT.ppm                            the pause note's box
  check_screen.py lit DISPLAY SCREEN... -- SHOT.ppm...             the shot to measure
  check_screen.py background SHOT.ppm dark|light                   the terminal's setting

DISPLAY is colour, grey (no colour) or mono (the monochrome monitor's 80-column screen). N is how
many colours the terminal says it has (its terminfo entry, or 16777216 for COLORTERM=truecolor):
above 16, the colour screen must show the PC's own colours; at 16 or fewer, the terminal's theme
gives them, and each must only keep its hue. --wide says the game draws the 40-column screen in
double-width lines there (the terminal said what it is). "lit" prints the first shot in which every blinking
cell of the screen is drawn (else the one with the most), as blinking pieces vanish in one phase
of the blink. "background" prints why a shot of the terminal before the game starts does not show
the setting asked for (light text on a dark background, or dark on light), and nothing when it
does.

Each check prints one line, "NAME works" or "NAME fails (why)"; the exit status is 0 when all
work.
"""

import math
import sys

ROWS, COLUMNS = 25, 80
# Attribute dump lines: 40 cells of two hex digits.
PC_HUES = {  # the hue ranges (degrees) a terminal's palette gives each PC colour
    1: (195, 265), 2: (75, 165), 3: (165, 205), 4: (330, 25), 5: (265, 335), 6: (15, 70),
    9: (195, 265), 10: (75, 165), 11: (165, 205), 12: (330, 25), 13: (265, 335), 14: (35, 75),
}
COLOUR_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey",
                "dark grey", "light blue", "light green", "light cyan", "light red",
                "light magenta", "yellow", "white"]
# Glyphs whose right half on the 40-column screen repeats them (shades and blocks); box pieces
# that join to the right continue as a line; the rest are followed by a space.
FILL_ACROSS = set("░▒▓█▄▀")
JOIN_RIGHT_SINGLE = set("└┴┬├─┼╟╨╥╙╓╫┌")
JOIN_RIGHT_DOUBLE = set("╞╚╔╩╦╠═╬╧╤╘╒╪")


class Picture:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields, at = [], 0
        while len(fields) < 4:  # P6 width height maxval, comments allowed
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at) + 1
                continue
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise SystemExit(f"{path}: not an 8-bit PPM picture")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:at + 1 + 3 * self.width * self.height]

    def rgb(self, x, y):
        i = 3 * (y * self.width + x)
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


# The terminal's black, the screen's background: the commonest colour of the picture.
background = (0, 0, 0)
# The brightest channel a black may have. #101010 stands 1.1:1 from #000000 and reads as black
# on a monitor (so does the 256 colours' darkest grey, 232, #080808); a theme's "black" such as
# Konsole's #232627 (1.4:1) is seen as the dark grey it is, and the darkest greys of the
# no-colour display fade on it.
BLACK_AT_MOST = 0x10


def inked(colour):
    return max(abs(a - b) for a, b in zip(colour, background)) > 24


def hue(colour):
    r, g, b = colour
    high, low = max(colour), min(colour)
    if high == low:
        return None
    if high == r:
        h = (g - b) / (high - low) % 6
    elif high == g:
        h = (b - r) / (high - low) + 2
    else:
        h = (r - g) / (high - low) + 4
    return 60 * h


def saturation(colour):
    return 0 if max(colour) == 0 else (max(colour) - min(colour)) / max(colour)


def luminance(colour):
    r, g, b = colour
    return 0.299 * r + 0.587 * g + 0.114 * b


def contrast(a, b):
    """The contrast ratio of two colours, from their relative luminance (sRGB)."""
    def relative(colour):
        linear = [(v / 255) / 12.92 if v <= 10 else ((v / 255 + 0.055) / 1.055) ** 2.4
                  for v in colour]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    high, low = sorted((relative(a), relative(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


class Grid:
    """Where the terminal's cells lie in the picture, found from the board's border."""

    def __init__(self, picture, display):
        self.picture = picture
        # The border's first terminal column and its width in terminal columns: the 40-column
        # screen takes two a cell, the 80-column one stands 20 columns in.
        self.first, self.span = (21, 40) if display == "mono" else (1, COLUMNS)
        self.error = None
        global background
        counts = {}
        for y in range(0, picture.height, 2):
            for x in range(0, picture.width, 2):
                c = picture.rgb(x, y)
                counts[c] = counts.get(c, 0) + 1
        background = max(counts, key=counts.get)
        counts = {}
        for y in range(0, picture.height):
            for x in range(0, picture.width, 2):
                c = picture.rgb(x, y)
                if inked(c):
                    counts[c] = counts.get(c, 0) + 1
        if not counts:
            self.error = "the picture is empty"
            return
        # The border is one of the commonest inks (240 cells of full blocks); a menu bar or a
        # frame round the window may be commoner.
        errors = []
        for colour in sorted(counts, key=counts.get, reverse=True)[:6]:
            self.error = self.measure(colour)
            if self.error is None:
                self.error = self.aligned()
            if self.error is None:
                return
            errors.append(self.error)
        self.error = errors[0]

    def measure(self, border):
        """Finds the cells from a border of this colour; why not, or None."""
        picture = self.picture
        near = lambda c: all(abs(a - b) <= 16 for a, b in zip(c, border))
        rows = [sum(1 for x in range(picture.width) if near(picture.rgb(x, y)))
                for y in range(picture.height)]
        widest = max(rows)
        # A frame a pixel or two wide round the window is no border.
        bands = [b for b in self.runs([y for y, n in enumerate(rows) if n >= 0.4 * widest])
                 if b[1] - b[0] >= 3]
        if len(bands) < 2:
            return "no border rows found"
        top, bottom = self.pair(bands)
        # The sides are looked for upward from the bottom border: the pause's legend stands
        # over the middle of the board, wider than the 80-column screen's, in its colour.
        sides = []
        for middle in range(bottom[0] - 2, top[1], -1):
            columns = [x for x in range(picture.width) if near(picture.rgb(x, middle))]
            sides = [r for r in self.runs(columns) if r[1] - r[0] >= 3]
            if len(sides) >= 2:
                break
        if len(sides) < 2:
            return "no border columns found"
        left, right = self.pair(sides)
        # Measured between the sides' inner edges: a frame round the window in the border's
        # colour may join a side's outer edge.
        # A block glyph may also fall a pixel short of its cell's right edge; so the first of
        # these that comes out whole is taken: start to start, end to end, inner edges.
        self.side_cells = side = 2 if self.span == COLUMNS else 1
        widths = [(right[0] - left[0]) / (self.span - side),
                  (right[1] - left[1]) / (self.span - side),
                  (right[0] - left[1]) / (self.span - 2 * side)]
        self.cell_width = next((w for w in widths if abs(w - round(w)) <= 0.02), widths[-1])
        # The top border is row 2 and the bottom one row 23; a block glyph may fill less than
        # the line, so the rows are measured from start to start.
        self.cell_height = (bottom[0] - top[0]) / 21
        band = top[1] - top[0]
        at_edge = left[0] <= 3
        start = left[1] - side * self.cell_width if at_edge else left[0]
        self.x0 = start - (self.first - 1) * self.cell_width
        self.y0 = top[0] - (self.cell_height - band) / 2 - self.cell_height
        self.band = band
        self.sides = [(left[1] - left[0], left[0] <= 3),
                      (right[1] - right[0], right[1] >= picture.width - 3)]
        return None

    @staticmethod
    def pair(runs):
        """The two runs farthest apart of about one size (the board's two sides, or its top and
        bottom), rather than a scroll bar or a menu bar; else the first and the last."""
        best = None
        for i, a in enumerate(runs):
            for b in runs[i + 1:]:
                if abs((a[1] - a[0]) - (b[1] - b[0])) <= 2 and (
                        best is None or b[0] - a[0] > best[1][0] - best[0][0]):
                    best = (a, b)
        return best or (runs[0], runs[-1])

    @staticmethod
    def runs(values):
        out = []
        for v in values:
            if out and v == out[-1][1]:
                out[-1][1] = v + 1
            else:
                out.append([v, v + 1])
        return out

    def aligned(self):
        """Why the cells are not whole pixels and two columns per cell, or None."""
        if abs(self.cell_width - round(self.cell_width)) > 0.02 or self.cell_width < 4:
            return (f"the border is {self.cell_width * self.span:.0f} pixels wide, "
                    f"not {self.span} whole cells")
        if abs(self.cell_height - round(self.cell_height)) > 0.02 or self.cell_height < 6:
            return (f"rows out of place: the top and bottom borders stand "
                    f"{self.cell_height * 21:.0f} pixels apart, not 21 whole rows")
        cw = round(self.cell_width)
        for width, at_edge in self.sides:
            wanted = self.side_cells * cw
            if width < wanted - 1 or (width > wanted + 1 and not at_edge):
                return f"a side border is {width} pixels wide, not {self.side_cells} cells of {cw}"
        return None

    def box(self, row, column):
        """The pixels of terminal cell (row, column), both from 1."""
        cw, ch = round(self.cell_width), round(self.cell_height)
        x = math.floor(self.x0 + 0.5) + (column - 1) * cw
        y = math.floor(self.y0 + 0.5) + (row - 1) * ch
        return x, y, cw, ch

    def cell(self, row, column):
        """The cell's pixels as a list of rows of colours (clipped to the picture)."""
        x, y, cw, ch = self.box(row, column)
        p = self.picture
        return [[p.rgb(x + i, y + j) if 0 <= x + i < p.width and 0 <= y + j < p.height
                 else (0, 0, 0) for i in range(cw)] for j in range(ch)]


def mask(cell):
    """The cell's inked pixels, every one of them: a seam between rows or columns of blocks is
    one pixel wide, at the cell's edge."""
    return tuple(tuple(inked(c) for c in row) for row in cell)


def bounding_box(m):
    """The width and height of the ink in a mask (0, 0 when there is none)."""
    ys = [y for y, row in enumerate(m) if any(row)]
    xs = [x for x in range(len(m[0]) if m else 0) if any(row[x] for row in m)]
    if not xs:
        return 0, 0
    return xs[-1] - xs[0] + 1, ys[-1] - ys[0] + 1


def ink_count(m):
    return sum(sum(row) for row in m)


def hollow_box(m, glyph):
    """True for the empty square a terminal draws for a glyph its fonts lack (never for ASCII,
    which every font has: a small "O" can look so)."""
    if glyph.isascii():
        return False
    points = [(x, y) for y, row in enumerate(m) for x, v in enumerate(row) if v]
    if len(points) < 8:
        return False
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    if x1 - x0 < 3 or y1 - y0 < 5:
        return False
    sides = [[m[y0][x] for x in range(x0, x1 + 1)], [m[y1][x] for x in range(x0, x1 + 1)],
             [m[y][x0] for y in range(y0, y1 + 1)], [m[y][x1] for y in range(y0, y1 + 1)]]
    if any(sum(s) < 0.9 * len(s) for s in sides):
        return False
    inner = [m[y][x] for y in range(y0 + 2, y1 - 1) for x in range(x0 + 2, x1 - 1)]
    return bool(inner) and sum(inner) < 0.5 * len(inner)


def ink_colour(cell):
    """The colour of the cell's ink: its brightest tenth, averaged (the edges of a thin glyph
    are blended with the background)."""
    ink = sorted((c for row in cell for c in row if inked(c)), key=luminance)
    if not ink:
        return None
    top = ink[len(ink) * 9 // 10:]
    return tuple(sum(c[i] for c in top) / len(top) for i in range(3))


def read_screen(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    glyphs = lines[:ROWS]
    width = len(glyphs[0]) if glyphs else 0
    hexes = [line for line in lines[ROWS:] if len(line) == 2 * width and all(
        ch in "0123456789abcdef" for ch in line)]
    if width not in (40, 80) or any(len(g) != width for g in glyphs) or len(hexes) != ROWS:
        raise SystemExit(f"{path}: not a screen dump")
    attrs = [[int(h[2 * i:2 * i + 2], 16) for i in range(width)] for h in hexes]
    return glyphs, attrs


def terminal_cell(screen, row, column):
    """What terminal cell (row, column) shows of the screen: glyph and attribute."""
    glyphs, attrs = screen
    if len(glyphs[0]) == COLUMNS:
        return glyphs[row - 1][column - 1], attrs[row - 1][column - 1]
    glyph = glyphs[row - 1][(column - 1) // 2]
    attr = attrs[row - 1][(column - 1) // 2]
    if column % 2 == 1:
        return glyph, attr
    if glyph in FILL_ACROSS:
        return glyph, attr
    if glyph in JOIN_RIGHT_SINGLE:
        return "─", attr
    if glyph in JOIN_RIGHT_DOUBLE:
        return "═", attr
    if glyph == "▌":
        return " ", attr
    if glyph == "▐":
        return "█", attr
    if "\u2500" <= glyph <= "\u257f":
        return None, attr  # a box piece that ends here: its right half is not checked
    return " ", attr


def find_note(grid):
    """The note's box (top, left, bottom, right in terminal cells), or why it is not there."""
    def line_cell(row, column, across):
        m = mask(grid.cell(row, column))
        h, w = len(m), len(m[0])
        if across:
            lit = [y for y in range(h) if sum(m[y]) >= 0.9 * w]
            rest = ink_count(m) - sum(sum(m[y]) for y in lit)
        else:
            cols = [sum(m[y][x] for y in range(h)) for x in range(w)]
            lit = [x for x in range(w) if cols[x] >= 0.9 * h]
            rest = ink_count(m) - sum(cols[x] for x in lit)
        return bool(lit) and len(lit) <= max(3, h // 5) and rest <= 2

    for top in range(2, ROWS):
        runs = Grid.runs([c for c in range(1, COLUMNS + 1) if line_cell(top, c, True)])
        for start, end in runs:
            if end - start < 8:
                continue
            left, right = start - 1, end  # the corners
            for bottom in range(top + 2, ROWS + 1):
                if all(line_cell(bottom, c, True) for c in range(start, end)):
                    sides = all(line_cell(r, left, False) and line_cell(r, right, False)
                                for r in range(top + 1, bottom))
                    if not sides:
                        return None, "the note's box has broken sides"
                    text = sum(ink_count(mask(grid.cell(r, c))) > 0
                               for r in range(top + 1, bottom) for c in range(start, end))
                    if text == 0:
                        return None, "the note's box holds no text"
                    return (top, left, bottom, right), None
    return None, "no note on the screen"


def legend_colours(grid, note, measured):
    """Why the pause's legend does not show the board's pieces in their own colours: each colour
    the board's glyphs show in (as measured there) is drawn in the note too."""
    x0, y0, _, _ = grid.box(note[0] + 1, note[1] + 1)
    x1, y1, _, _ = grid.box(note[2], note[3])
    picture = grid.picture
    found = set()
    for y in range(y0, min(y1, picture.height)):
        for x in range(x0, min(x1, picture.width)):
            c = picture.rgb(x, y)
            if inked(c):
                found.add(c)
    missing = []
    for fg, colour in sorted(measured.items()):
        if not any(max(abs(a - b) for a, b in zip(c, colour)) <= 0x30 for c in found):
            missing.append(f"the legend shows nothing in {COLOUR_NAMES[fg]} " +
                           "(#%02x%02x%02x on the board)" % tuple(round(v) for v in colour))
    return missing


# The PC's palette, for the order of brightness the greys keep.
PC_RGB = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
          (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
          (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def alike(a, b, display):
    """Whether two inks would be taken for one: less than 1.5:1 apart in brightness and, in
    colour, alike in hue and saturation too."""
    if contrast(a, b) >= 1.5:
        return False
    if display == "colour":
        if abs(saturation(a) - saturation(b)) >= 0.3:
            return False  # a grey and a colour
        ha, hb = hue(a), hue(b)
        if ha is not None and hb is not None and min(abs(ha - hb), 360 - abs(ha - hb)) >= 30:
            return False
    return True


def shape_differs(a, b):
    size = max(ink_count(a), ink_count(b), 1)
    return sum(x != y for ra, rb in zip(a, b) for x, y in zip(ra, rb)) > 0.15 * size


# How far (in any channel) a colour may stand from the PC's own where the terminal can show it:
# the nearest of the 256 colours is at most 10 away, and a glyph's ink is blended at its edges.
PC_COLOUR_SLACK = 0x20
# Glyphs that are pictures of a piece, and the ink's least size in their cell: as tall as the
# font's lower-case letters (capitals stand 55 to 70 per cent of a terminal's line, lower case
# some 45), and at least half the cell wide, or the face or the suit is a blot.
PICTURES = set("☺☻♣♦♥♠")
SIZED = PICTURES | set("î") | set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
LEAST_HEIGHT, LEAST_WIDTH = 0.4, 0.5
# Glyphs that stand in one half of their 40-column cell when the line is drawn single width.
NARROW = set("·☻☺î") | set("ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def units(grid, screens, wide, note=None):
    """The cells to check: (row, columns, the pixels' box, the glyphs and attributes the screens
    show there, whether it is a glyph's own column, whether it is a double-width cell). On the
    40-column screen drawn in double-width lines a 40-column cell is one glyph two terminal
    columns wide; the rows the note stands over stay single width."""
    cw = round(grid.cell_width)
    forty = len(screens[0][0][0]) != COLUMNS
    for row in range(1, ROWS + 1):
        if wide and forty and not (note and note[0] <= row <= note[2]):
            for column in range(1, COLUMNS // 2 + 1):
                x, y, _, ch = grid.box(row, 2 * column - 1)
                shown = {(s[0][row - 1][column - 1], s[1][row - 1][column - 1]) for s in screens}
                yield row, (2 * column - 1, 2 * column), (x, y, 2 * cw, ch), shown, True, True
        else:
            for column in range(1, COLUMNS + 1):
                shown = {terminal_cell(s, row, column) for s in screens}
                yield (row, (column, column), grid.box(row, column), shown,
                       not forty or column % 2 == 1, False)


# Glyphs drawn in the middle of their cell by every font, and how far (a share of the cell's width)
# their ink's middle may stand from the cell's: a glyph's left and right bearings differ a pixel or
# two.
CENTRED = set("·☻☺î♣♦") | set("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
OFF_CENTRE_AT_MOST = 0.15


def off_centre(m):
    """How many pixels the middle of the mask's ink stands right of the middle of its cell. The
    outer columns of pixels are left out: a neighbour's block may reach a pixel into the cell."""
    xs = [x for x in range(1, len(m[0]) - 1) if any(row[x] for row in m)]
    return (xs[0] + xs[-1] + 1) / 2 - len(m[0]) / 2 if xs else 0


def drawn_wide(grid, screens):
    """Whether the 40-column screen is drawn in double-width lines: its narrow glyphs then reach
    across both terminal columns of their cell, rather than stand in the left one."""
    if len(screens[0][0][0]) == COLUMNS:
        return False
    glyphs = screens[0][0]
    across = total = 0
    for row in range(1, ROWS + 1):
        for column in range(1, COLUMNS // 2 + 1):
            # Not the dots: two pixels in a small font can stand across the columns' edge.
            if glyphs[row - 1][column - 1] not in NARROW or glyphs[row - 1][column - 1] == "·":
                continue
            left = ink_count(mask(grid.cell(row, 2 * column - 1)))
            right = ink_count(mask(grid.cell(row, 2 * column)))
            if left + right:
                total += 1
                across += right > 0.3 * (left + right)
    return total >= 10 and across > total // 2


def check_board(grid, screens, note, display, colours_shown, wide):
    results = {}
    problems = {"glyphs": [], "cells": [], "colours": []}
    wide_problems = []  # those of double-width cells, told again under "wide"
    groups = {}  # (glyph, attribute, half, double) -> list of masks
    looks = {}  # glyph -> foreground -> (a mask, ink colours)
    inks = {}  # foreground -> the inked pixels of its cells
    blank_lit = 0
    blank_total = 0
    off_centre_cells = 0
    seams = 0
    seam_problems = []
    picture = grid.picture
    for row, (first, last), (x, y, w, h), shown, own, double in units(grid, screens, wide, note):
        if note and note[0] <= row <= note[2] and note[1] <= last and first <= note[3]:
            continue
        cell = [[picture.rgb(x + i, y + j) if 0 <= x + i < picture.width and
                 0 <= y + j < picture.height else background for i in range(w)]
                for j in range(h)]
        m = mask(cell)
        ink = ink_count(m)
        if len(shown) != 1:
            continue  # changed within the tick: either may show
        glyph, attr = shown.pop()
        if glyph is None:
            continue
        fg = attr & 15
        where = f"row {row} column {first}"
        if row == 25 and (glyph.isdigit() or glyph == ":"):
            continue  # the clock: the live one and the replayed one may differ a second
        if glyph == " " or fg == (attr >> 4) & 7:
            blank_total += 1
            # A glyph may reach a pixel across the side of its cell (a bold one drawn twice a
            # pixel apart, a block drawn from a font's bearing): the rows are whole.
            if sum(sum(line[1:-1]) for line in m) > 2:
                blank_lit += 1
                if blank_lit <= 3:
                    problems["cells"].append(f"ink in the empty cell at {where}")
                if double:
                    wide_problems.append(f"ink in the empty cell at {where}")
            continue
        if ink == 0:
            # The shot measured is one in which the blinking pieces are lit.
            blinking = " (blinking: no shot caught it lit)" if attr & 128 else ""
            problems["glyphs"].append(f"{glyph!r} not drawn at {where}{blinking}")
            if double:
                wide_problems.append(f"{glyph!r} not drawn at {where}{blinking}")
            continue
        if glyph == "█":
            # A full block fills its whole cell in its colour: a dark or blended line at its
            # edge is a seam between the rows or columns of a brick wall.
            full = ink_colour(cell)
            unlit = sum(max(abs(a - b) for a, b in zip(c, full)) > 0x30 for line in cell
                        for c in line)
            if unlit:
                seams += 1
                seam = f"'█' at {where} leaves {unlit} of its {w * h} pixels unlit (a seam)"
                if seams <= 2:
                    seam_problems.append(seam)
                if double:
                    wide_problems.append(seam)
        if double and glyph in CENTRED and abs(off_centre(m)) > OFF_CENTRE_AT_MOST * w:
            # A double-width line draws each glyph twice as wide, in the middle of its cell: one
            # drawn at single width in the cell's left column, or stretched off to a side, is no
            # such line.
            off_centre_cells += 1
            off = (f"{glyph!r} stands {off_centre(m):+.0f} pixels off the middle of its double "
                   f"cell at {where}")
            if off_centre_cells <= 2:
                problems["glyphs"].append(off)
            wide_problems.append(off)
        if hollow_box(m, glyph):
            problems["glyphs"].append(f"{glyph!r} drawn as an empty box at {where}")
        groups.setdefault((glyph, attr & 127, int(own), double), []).append((m, where))
        inks.setdefault(fg, []).extend(c for line in cell for c in line if inked(c))
        if own:  # a glyph's own column, not its filler
            looks.setdefault(glyph, {}).setdefault(fg, (m, []))[1].append(ink_colour(cell))
    problems["cells"][:0] = seam_problems
    # One glyph in one colour looks the same wherever it stands, when the cells are aligned.
    for (glyph, attr, own, double), members in groups.items():
        counts = {}
        for m, _ in members:
            counts[m] = counts.get(m, 0) + 1
        usual = max(counts, key=counts.get)
        size = max(ink_count(usual), 1)
        odd = [where for m, where in members
               if sum(a != b for ra, rb in zip(m, usual) for a, b in zip(ra, rb)) > 0.15 * size]
        if len(odd) > max(1, len(members) // 10):
            problems["cells"].append(f"{glyph!r} drawn differently at {odd[0]}")
            if double:
                wide_problems.append(f"{glyph!r} drawn differently at {odd[0]}")
        # Big enough to read: a face or a suit smaller than the font's letters is a blot.
        if own and glyph in SIZED:
            width, height = bounding_box(usual)
            cell_w, cell_h = len(usual[0]), len(usual)
            if height < LEAST_HEIGHT * cell_h or (
                    glyph in PICTURES and width < LEAST_WIDTH * cell_w):
                small = f"{glyph!r} is {width} x {height} pixels in a cell of {cell_w} x {cell_h}"
                problems["glyphs"].append(small)
                if double:
                    wide_problems.append(small)
    # Different glyphs look different (two glyphs a font lacks come out as the same box).
    shapes = {}
    for (glyph, attr, own, double), members in groups.items():
        if own:
            shapes.setdefault(members[0][0], set()).add(glyph)
    for glyph_set in shapes.values():
        if len(glyph_set) > 1:
            problems["glyphs"].append("the same picture for " + " ".join(sorted(glyph_set)))
    # Colours: each colour's ink, from the brightest tenth of its pixels (a thin glyph's edges
    # are blended with the background).
    measured = {}
    for fg, pixels in inks.items():
        top = sorted(pixels, key=luminance)[len(pixels) * 9 // 10:]
        measured[fg] = tuple(sum(c[i] for c in top) / len(top) for i in range(3))
    pc_colours = display == "colour" and colours_shown > 16
    for fg, c in measured.items():
        name = COLOUR_NAMES[fg]
        shown = "#%02x%02x%02x" % tuple(round(v) for v in c)
        if display != "colour":
            if saturation(c) > 0.25:
                problems["colours"].append(f"{name} shows as {shown}, not a grey")
            elif display == "grey" and contrast(c, background) < 3:
                problems["colours"].append(
                    f"{name} shows as {shown}, {contrast(c, background):.1f}:1 on black")
        elif pc_colours:
            # The terminal can show the PC's own colours, so it is shown them, whatever its
            # theme makes of its first sixteen.
            if max(abs(a - b) for a, b in zip(c, PC_RGB[fg])) > PC_COLOUR_SLACK:
                problems["colours"].append(
                    f"{name} shows as {shown}, not " + "#%02x%02x%02x" % PC_RGB[fg])
        elif fg in PC_HUES:
            low, high = PC_HUES[fg]
            h = hue(c)
            ok = h is not None and saturation(c) >= 0.3 and (
                low <= h <= high if low < high else h >= low or h <= high)
            if not ok:
                problems["colours"].append(f"{name} shows as {shown}")
        elif fg in (7, 15, 8) and saturation(c) > 0.25:
            problems["colours"].append(f"{name} shows as {shown}")
    if display == "grey":  # the greys keep the colours' order of brightness
        for a in measured:
            for b in measured:
                if luminance(PC_RGB[a]) < luminance(PC_RGB[b]) and \
                        luminance(measured[a]) > 1.05 * luminance(measured[b]):
                    problems["colours"].append(
                        f"{COLOUR_NAMES[a]} shows brighter than {COLOUR_NAMES[b]}")
    if display == "colour":
        for normal in range(1, 8):
            bright = normal + 8
            if normal in measured and bright in measured and \
                    luminance(measured[bright]) < luminance(measured[normal]):
                problems["colours"].append(
                    f"{COLOUR_NAMES[bright]} shows darker than {COLOUR_NAMES[normal]}")
    # One glyph in two colours (the player and the enemies, solid and soft bricks) must look
    # different: 1.5:1 apart in brightness, in hue, or by an attribute that changes its shape.
    for glyph, by_fg in looks.items():
        seen = {fg: tuple(sum(v[i] for v in vs if v) / max(1, len([v for v in vs if v]))
                          for i in range(3)) for fg, (_, vs) in by_fg.items()}
        fgs = sorted(by_fg)
        for i, a in enumerate(fgs):
            for b in fgs[i + 1:]:
                # Without colour, only normal against intense is meant to show.
                if display != "colour" and (a >= 8) == (b >= 8):
                    continue
                if alike(seen[a], seen[b], display) and \
                        not shape_differs(by_fg[a][0], by_fg[b][0]):
                    problems["colours"].append(
                        f"{glyph!r} looks the same in {COLOUR_NAMES[a]} and {COLOUR_NAMES[b]} "
                        f"({contrast(seen[a], seen[b]):.2f}:1)")
    if blank_lit > blank_total // 20:
        problems["colours"].append(f"{blank_lit} of {blank_total} empty cells are not black")
    for name in ("glyphs", "cells", "colours"):
        results[name] = problems[name]
    results["wide"] = wide_problems
    return results, measured


def lit_shot(display, screens, shots):
    """The first shot in which every blinking glyph is drawn, else the one with the most."""
    best, best_lit = shots[0], -1
    for path in shots:
        grid = Grid(Picture(path), display)
        if grid.error or max(background) > BLACK_AT_MOST:
            continue
        note, _ = find_note(grid)
        lit = dark = 0
        for row, (first, last), box, shown, own, _ in units(grid, screens, False):
            if len(shown) != 1 or not own:
                continue
            glyph, attr = next(iter(shown))
            if not attr & 128 or glyph in (" ", None) or (
                    note and note[0] <= row <= note[2] and note[1] <= last and first <= note[3]):
                continue
            if ink_count(mask(grid.cell(row, first))) > 2:
                lit += 1
            else:
                dark += 1
        if dark == 0:
            return path
        if lit > best_lit:
            best, best_lit = path, lit
    return best


def report(name, problems):
    problems = list(dict.fromkeys(problems))  # the same fault of several attributes, once
    if problems:
        print(f"{name} fails ({'; '.join(problems[:3])})")
        return False
    print(f"{name} works")
    return True


def setting_seen(path, theme):
    """Why the window's own colours (its commonest) are not the setting asked for, or None."""
    picture = Picture(path)
    counts = {}
    for y in range(0, picture.height, 2):
        for x in range(0, picture.width, 2):
            c = picture.rgb(x, y)
            counts[c] = counts.get(c, 0) + 1
    commonest = max(counts, key=counts.get)
    dark = luminance(commonest) < 96
    if dark == (theme == "dark"):
        return None
    return "its background is #%02x%02x%02x" % commonest


def main(argv):
    if len(argv) == 4 and argv[1] == "background" and argv[3] in ("dark", "light"):
        why = setting_seen(argv[2], argv[3])
        if why:
            print(why)
        return 0
    if len(argv) < 4 or argv[1] not in ("board", "note", "lit") or \
            argv[2] not in ("colour", "grey", "mono"):
        raise SystemExit(__doc__)
    display = argv[2]
    if argv[1] == "lit":
        split = argv.index("--") if "--" in argv else len(argv)
        screens = [read_screen(path) for path in argv[3:split]]
        if not screens or split + 1 >= len(argv):
            raise SystemExit(__doc__)
        print(lit_shot(display, screens, argv[split + 1:]))
        return 0
    colours_shown = 16
    expect_wide = "--wide" in argv
    argv = [a for a in argv if a != "--wide"]
    if "--colours" in argv:
        at = argv.index("--colours")
        colours_shown = int(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    argv = argv[:2] + argv[3:]
    grid = Grid(Picture(argv[2]), display)
    why = grid.error
    if not why and max(background) > BLACK_AT_MOST:  # the board is black in every display
        why = "the black background shows as #%02x%02x%02x" % background
    if why:
        for name in ("glyphs", "cells", "colours", "note") if argv[1] == "board" else ("note",):
            report(name, [why])
        return 1
    note, note_why = find_note(grid)
    if argv[1] == "note":
        return 0 if report("note", [note_why] if note_why else []) else 1
    screens = [read_screen(path) for path in argv[3:]]
    wide = drawn_wide(grid, screens)
    results, measured = check_board(grid, screens, note, display, colours_shown, wide)
    ok = True
    for name in ("glyphs", "cells", "colours"):
        ok = report(name, results[name]) and ok
    note_problems = [note_why] if note_why else legend_colours(grid, note, measured)
    ok = report("note", note_problems) and ok
    # The double-width lines: drawn where the game was told the terminal draws them, and each
    # double cell held to what a player sees there.
    if wide:
        ok = report("wide", results["wide"]) and ok
    elif expect_wide and len(screens[0][0][0]) != COLUMNS:
        print("wide fails (the 40-column screen is drawn in single-width lines)")
        ok = False
    else:
        print("wide n/a (single-width lines)")
    print("measured: cell %dx%d px; " % (round(grid.cell_width), round(grid.cell_height)) +
          ", ".join("%s #%02x%02x%02x" % ((COLOUR_NAMES[fg],) + tuple(round(v) for v in c))
                    for fg, c in sorted(measured.items())))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
