#!/usr/bin/env python3
"""The map's colours under simulated colour blindness: the least CIELAB (CIE76) distance between
any two kinds (and the overlap colour) for normal vision, protanopia, deuteranopia and
tritanopia (Machado, Oliveira and Fernandes 2009, severity 1), and each kind's label contrast.

Usage: doc/map-palette.py [tools/structure/map_page.cpp]
"""
import itertools
import re
import sys

MATRICES = {
    "normal": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    "protanopia": [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216],
                   [-0.003882, -0.048116, 1.051998]],
    "deuteranopia": [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413],
                     [-0.011820, 0.042940, 0.968881]],
    "tritanopia": [[1.255528, -0.076749, -0.178779], [-0.078411, 0.930809, 0.147602],
                   [0.004733, 0.691367, 0.303900]],
}


def linear(c):
    c /= 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def lab(rgb):
    r, g, b = rgb
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = lambda t: t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def simulate(colour, matrix):
    rgb = [linear(int(colour[i:i + 2], 16)) for i in (0, 2, 4)]
    return [min(max(sum(matrix[i][j] * rgb[j] for j in range(3)), 0), 1) for i in range(3)]


def luminance(colour):
    r, g, b = (linear(int(colour[i:i + 2], 16)) for i in (0, 2, 4))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def main():
    source = open(sys.argv[1] if len(sys.argv) > 1 else "tools/structure/map_page.cpp").read()
    colours = {"k" + k: c for k, c in re.findall(r"\.k(\d)\{fill:#([0-9a-f]{6})", source)}
    colours["overlap"] = "d55e00"
    white_text = set(re.findall(r"\.(k\d) text\.in", source))
    for name, matrix in MATRICES.items():
        labs = {k: lab(simulate(c, matrix)) for k, c in colours.items()}
        distance, a, b = min((sum((p - q) ** 2 for p, q in zip(labs[a], labs[b])) ** 0.5, a, b)
                             for a, b in itertools.combinations(colours, 2))
        print("%-13s least distance %5.1f (%s, %s)" % (name, distance, a, b))
    for kind, colour in colours.items():
        if kind == "overlap":
            continue
        l = luminance(colour)
        text, ratio = ("white", 1.05 / (l + 0.05)) if kind in white_text else ("black", (l + 0.05) / 0.05)
        print("%s #%s: %s labels, contrast %.1f:1" % (kind, colour, text, ratio))


if __name__ == "__main__":
    main()
