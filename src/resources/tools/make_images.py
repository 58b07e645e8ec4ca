#!/usr/bin/env python3
"""Writes every image of the program under src/resources/images/.

One flat visual set: blue #12A7E3 for actions and focus, orange #F47321 for
warnings and the money action, greys #869AA1 / #545759 for secondary content,
#F8F9FB for page backgrounds. Icons are drawn on a 24-unit grid with round
line ends so that every size shares one stroke language.

Still images are SVG. Button images are four-frame horizontal strips (normal,
hover, pressed, disabled), one frame a quarter of the width. Animations are
GIF because QMovie cannot play SVG: their frames are written as SVG and turned
into a GIF with rsvg-convert and ImageMagick.

Run from anywhere: python3 src/resources/tools/make_images.py
"""

import math
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, '..', 'images'))

BLUE = '#12A7E3'
BLUE_DARK = '#0385CC'
BLUE_LIGHT = '#40B4E8'
BLUE_PALE = '#E6F4FB'
ORANGE = '#F47321'
ORANGE_DARK = '#D9601A'
ORANGE_LIGHT = '#F68A45'
ORANGE_PALE = '#F9BC95'
GREY = '#869AA1'
TEXT = '#545759'
BG = '#F8F9FB'
LINE = '#DDE5EA'
OUTLINE = '#C9D6DD'
WHITE = '#FFFFFF'
GREEN = '#90C31F'
GOLD = '#F5C451'
FONT = 'DejaVu Sans'
# Chinese captions: the first of these the system has draws them.
CAPTION_FONT = 'Microsoft YaHei, WenQuanYi Zen Hei, Noto Sans CJK SC, sans-serif'

# --------------------------------------------------------------------------
# SVG helpers


def svg(w, h, body, defs=''):
    if defs:
        defs = '<defs>' + defs + '</defs>\n'
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{defs}{body}</svg>\n')


def rect(x, y, w, h, fill='none', rx=0, stroke=None, sw=1, opacity=None):
    s = f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{fill}"'
    if rx:
        s += f' rx="{rx}" ry="{rx}"'
    if stroke:
        s += f' stroke="{stroke}" stroke-width="{sw}"'
    if opacity is not None:
        s += f' opacity="{opacity}"'
    return s + '/>\n'


def circle(cx, cy, r, fill='none', stroke=None, sw=1, opacity=None):
    s = f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"'
    if stroke:
        s += f' stroke="{stroke}" stroke-width="{sw}"'
    if opacity is not None:
        s += f' opacity="{opacity}"'
    return s + '/>\n'


def path(d, stroke=None, sw=2, fill='none', opacity=None, join='round'):
    s = f'<path d="{d}" fill="{fill}"'
    if stroke:
        s += (f' stroke="{stroke}" stroke-width="{sw}" stroke-linecap="round"'
              f' stroke-linejoin="{join}"')
    if opacity is not None:
        s += f' opacity="{opacity}"'
    return s + '/>\n'


def group(body, tx=0, ty=0, scale=1, opacity=None, rotate=None):
    t = f'translate({fmt(tx)},{fmt(ty)})'
    if scale != 1:
        t += f' scale({fmt(scale)})'
    if rotate is not None:
        t += f' rotate({fmt(rotate[0])},{fmt(rotate[1])},{fmt(rotate[2])})'
    s = f'<g transform="{t}"'
    if opacity is not None:
        s += f' opacity="{opacity}"'
    return s + '>\n' + body + '</g>\n'


def text(x, y, s, size, fill, weight='bold', anchor='middle', font=None):
    return (f'<text x="{x}" y="{y}" font-family="{font or FONT}" font-size="{size}" '
            f'font-weight="{weight}" fill="{fill}" text-anchor="{anchor}">{s}</text>\n')


def lin_grad(gid, c0, c1, vertical=True):
    x2, y2 = ('0', '1') if vertical else ('1', '0')
    return (f'<linearGradient id="{gid}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
            f'<stop offset="0" stop-color="{c0}"/><stop offset="1" stop-color="{c1}"/>'
            '</linearGradient>\n')


def fmt(v):
    return ('%.2f' % v).rstrip('0').rstrip('.')


# --------------------------------------------------------------------------
# Line glyphs on a 24 x 24 grid. Each returns SVG elements in the given colour;
# `sw` is the stroke width in grid units.


def arc_arrow(cx, cy, r, start, sweep, head=3.2):
    """An arc from angle `start` over `sweep` degrees (clockwise on screen)
    with an arrow head at its end."""
    a0 = math.radians(start)
    a1 = math.radians(start + sweep)
    x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
    x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
    large = 1 if abs(sweep) > 180 else 0
    sweep_flag = 1 if sweep > 0 else 0
    d = (f'M{fmt(x0)} {fmt(y0)}A{fmt(r)} {fmt(r)} 0 {large} {sweep_flag} '
         f'{fmt(x1)} {fmt(y1)}')
    # Tangent direction at the end, in the direction of travel.
    sgn = 1 if sweep > 0 else -1
    tx, ty = -math.sin(a1) * sgn, math.cos(a1) * sgn
    # Head: two wings swept back from the tip.
    wings = []
    for side in (1, -1):
        ang = math.atan2(ty, tx) + math.pi + side * math.radians(40)
        wings.append((x1 + head * math.cos(ang), y1 + head * math.sin(ang)))
    d += (f'M{fmt(wings[0][0])} {fmt(wings[0][1])}L{fmt(x1)} {fmt(y1)}'
          f'L{fmt(wings[1][0])} {fmt(wings[1][1])}')
    return d


def gear_path():
    pts = []
    teeth = 8
    for i in range(teeth * 4):
        ang = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        r = 9.2 if (i % 4) in (0, 1) else 7.0
        pts.append((12 + r * math.cos(ang), 12 + r * math.sin(ang)))
    # Rotate by half a step so that a tooth sits straight up.
    return 'M' + 'L'.join(f'{fmt(x)} {fmt(y)}' for x, y in pts) + 'Z'


def glyph(name, c, sw=2):
    p = lambda d: path(d, c, sw)
    dot = lambda x, y, r=1.2: circle(x, y, r, fill=c)
    if name == 'close':
        return p('M7 7L17 17M17 7L7 17')
    if name == 'minimize':
        return p('M6.5 13H17.5')
    if name == 'menu':
        return p('M5.5 7.5H18.5M5.5 12H18.5M5.5 16.5H18.5')
    if name == 'setting':
        return p(gear_path()) + circle(12, 12, 3, stroke=c, sw=sw)
    if name == 'forum':
        return (p('M3.5 5.5a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H9l-3.5 3v-3'
                  'a2 2 0 0 1-2-2z')
                + p('M19.5 9.5a1.5 1.5 0 0 1 1 1.5v6a2 2 0 0 1-2 2v2.5l-3-2.5H12'
                    'a2 2 0 0 1-1.8-1.2'))
    if name == 'card':
        return (p('M3.5 6.5a2 2 0 0 1 2-2h13a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2h-13'
                  'a2 2 0 0 1-2-2z') + p('M3.5 9.5H20.5') + p('M7 15H11'))
    if name == 'list':
        return (p('M6.5 3.5h11a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2h-11a2 2 0 0 1-2-2v-13'
                  'a2 2 0 0 1 2-2z') + p('M8.5 8.5H15.5M8.5 12H15.5M8.5 15.5H12.5'))
    if name == 'person':
        return circle(12, 8.5, 3.8, stroke=c, sw=sw) + p('M4.5 20c0-4 3.4-6.6 7.5-6.6s7.5 2.6 7.5 6.6')
    if name == 'grid':
        return ''.join(path(f'M{x+1.5} {y}h4a1.5 1.5 0 0 1 1.5 1.5v4a1.5 1.5 0 0 1-1.5 1.5h-4'
                            f'a1.5 1.5 0 0 1-1.5-1.5v-4a1.5 1.5 0 0 1 1.5-1.5z', c, sw)
                       for x, y in ((3.5, 3.5), (13.5, 3.5), (3.5, 13.5), (13.5, 13.5)))
    if name == 'link':
        return (p('M9.5 14.5L14.5 9.5')
                + p('M11 7.5l1.8-1.8a3.6 3.6 0 0 1 5.1 5.1L16.5 12.5')
                + p('M13 16.5l-1.8 1.8a3.6 3.6 0 0 1-5.1-5.1L7.5 11.5'))
    if name == 'nolink':
        return (p('M11 7.5l1.8-1.8a3.6 3.6 0 0 1 5.1 5.1L16.5 12.5')
                + p('M13 16.5l-1.8 1.8a3.6 3.6 0 0 1-5.1-5.1L7.5 11.5')
                + p('M4 4L6.5 6.5M20 20L17.5 17.5M3.5 9H6M15 20.5V18'))
    if name == 'chat':
        return (p('M12 4c4.7 0 8 2.9 8 6.5S16.7 17 12 17c-.9 0-1.8-.1-2.6-.3L5.5 19.5l1-3.6'
                  'C4.9 14.6 4 12.7 4 10.5 4 6.9 7.3 4 12 4z')
                + p('M9 11.5c1.6 1.5 4.4 1.5 6 0'))
    if name == 'upload':
        return p('M12 15V4.5') + p('M7.5 9L12 4.5 16.5 9') + p('M4.5 14.5v3.5a2 2 0 0 0 2 2h11'
                                                                'a2 2 0 0 0 2-2v-3.5')
    if name == 'info':
        return circle(12, 12, 8.5, stroke=c, sw=sw) + p('M12 11v5.5') + dot(12, 7.8)
    if name == 'logout':
        return p('M10 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2H10') + p('M15 8l4 4-4 4') + p('M9.5 12H19')
    if name == 'power':
        return p('M12 3.5V11') + p('M7.2 6.6a7.5 7.5 0 1 0 9.6 0')
    if name == 'pen':
        return p('M5 19l1-4.2L15.8 5a2 2 0 0 1 2.8 0l.4.4a2 2 0 0 1 0 2.8L9.2 18z') + p('M14 7l3 3') + p('M13 20H20')
    if name == 'refresh':
        return path(arc_arrow(12, 12, 7, 150, 280, 3.4), c, sw)
    if name == 'up':
        return p('M6.5 14.5L12 9l5.5 5.5')
    if name == 'down':
        return p('M6.5 9.5L12 15l5.5-5.5')
    if name == 'back':
        return p('M14.5 5.5L8 12l6.5 6.5')
    if name == 'home':
        return p('M4 11.5L12 4.5l8 7') + p('M6.5 9.5v10h11v-10') + p('M10.5 19.5v-5h3v5')
    if name == 'arrow_left':
        return p('M19 12H5.5') + p('M11 6.5L5.5 12l5.5 5.5')
    if name == 'arrow_right':
        return p('M5 12H18.5') + p('M13 6.5l5.5 5.5-5.5 5.5')
    if name == 'printer':
        return (p('M7 9V4h10v5') + p('M7 17H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v4'
                                     'a2 2 0 0 1-2 2h-2') + p('M7 14h10v6H7z'))
    if name == 'send':
        return p('M20.5 3.5L3.5 10.5l7 2.8 2.8 7z') + p('M10.5 13.3L20.5 3.5')
    if name == 'undo':
        return p('M9 5L4.5 9.5 9 14') + p('M4.5 9.5H14a5 5 0 0 1 0 10h-4')
    if name == 'calculator':
        return (p('M7 3.5h10a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2z')
                + p('M8.5 7h7v3h-7z')
                + ''.join(dot(x, y, 1.1) for x in (9, 12, 15) for y in (13.5, 17)))
    if name == 'megaphone':
        return (p('M4 10v4h3l6 4.5v-13L7 10z') + p('M16.5 9a4 4 0 0 1 0 6')
                + p('M19 6.5a7.5 7.5 0 0 1 0 11'))
    if name == 'flame':
        return p('M12 3c1.2 3.6 5.5 5.6 5.5 10.5a5.5 5.5 0 0 1-11 0c0-2.6 1.5-4.4 2.8-5.6'
                 '.3 1.7 1 2.8 2.2 3.3C11 8.8 11.2 5.6 12 3z')
    if name == 'lock':
        return (p('M7 10.5h10a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-6a2 2 0 0 1 2-2z')
                + p('M8 10.5V7.5a4 4 0 0 1 8 0v3') + dot(12, 14.8, 1.4) + p('M12 15.5V17.5'))
    if name == 'sms':
        return (p('M6 4h12a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-4 3.5V17a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z')
                + dot(8.5, 10.5) + dot(12, 10.5) + dot(15.5, 10.5))
    if name == 'pad':
        return (p('M5 5.5h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z')
                + p('M6.5 14c1.2-2.5 2.2-3.8 3-3.8s.6 2.8 1.6 2.8 1.4-2.3 2.4-2.3.8 1.6 2 1.6'))
    if name == 'mouse':
        return p('M12 3.5a5 5 0 0 1 5 5v7a5 5 0 0 1-10 0v-7a5 5 0 0 1 5-5z') + p('M12 3.5V9')
    if name == 'backspace':
        return (p('M9 6h10a1.5 1.5 0 0 1 1.5 1.5v9A1.5 1.5 0 0 1 19 18H9l-6-6z')
                + p('M11.5 9.5l5 5M16.5 9.5l-5 5'))
    raise ValueError(name)


def icon(size, name, c, sw=2, pad=0):
    """A square line icon of `size` pixels."""
    s = (size - 2 * pad) / 24
    return svg(size, size, group(glyph(name, c, sw), pad, pad, s))


# --------------------------------------------------------------------------
# Brand wordmark: geometric stroke letters M I R A.


def wordmark(x, y, h, c, sw):
    letters = []
    cx = x
    gap = h * 0.3 + sw

    def pt(px, py):
        return f'{fmt(px)} {fmt(py)}'
    w = h * 0.9  # M
    letters.append(f'M{pt(cx, y+h)}L{pt(cx, y)}L{pt(cx+w/2, y+h*0.62)}L{pt(cx+w, y)}L{pt(cx+w, y+h)}')
    cx += w + gap
    letters.append(f'M{pt(cx, y)}L{pt(cx, y+h)}')  # I
    cx += gap
    w = h * 0.62  # R
    r = h * 0.26
    letters.append(f'M{pt(cx, y+h)}L{pt(cx, y)}L{pt(cx+w-r, y)}A{fmt(r)} {fmt(r)} 0 0 1 '
                   f'{pt(cx+w-r, y+2*r)}L{pt(cx, y+2*r)}M{pt(cx+w*0.45, y+2*r)}L{pt(cx+w, y+h)}')
    cx += w + gap
    w = h * 0.82  # A
    letters.append(f'M{pt(cx, y+h)}L{pt(cx+w/2, y)}L{pt(cx+w, y+h)}M{pt(cx+w*0.22, y+h*0.68)}'
                   f'L{pt(cx+w*0.78, y+h*0.68)}')
    cx += w
    return path(''.join(letters), c, sw), cx - x


def wordmark_width(h, sw):
    return wordmark(0, 0, h, '#000', sw)[1]


# --------------------------------------------------------------------------
# Four-frame strips: normal, hover, pressed, disabled.


def strip(fw, fh, frame):
    body = ''.join(group(frame(i, fw, fh), i * fw, 0) for i in range(4))
    return svg(4 * fw, fh, body)


def window_button(name, danger=False):
    """Title-bar buttons: white glyph on the blue bar."""
    def frame(state, fw, fh):
        bg = ''
        if state == 1:
            bg = rect(1, 1, fw - 2, fh - 2, WHITE if not danger else '#E8483A', rx=3,
                      opacity=None if danger else 0.22)
        elif state == 2:
            bg = rect(1, 1, fw - 2, fh - 2, '#000000' if not danger else '#C23A2E', rx=3,
                      opacity=0.18 if not danger else None)
        s = 18 / 24
        g = group(glyph(name, WHITE, 2), (fw - 18) / 2, (fh - 18) / 2, s,
                  opacity=0.45 if state == 3 else None)
        return bg + g
    return strip(28, 24, frame)


def tab_button(name, caption):
    """Navigation tabs: an icon over its caption; the pressed frame is the
    selected tab, which opens onto the page below it."""
    def frame(state, fw, fh):
        bg = ''
        colour = WHITE
        if state == 1:
            bg = rect(2, 4, fw - 4, fh - 4, WHITE, rx=6, opacity=0.16)
        elif state == 2:
            bg = path(f'M2 {fh}V10a6 6 0 0 1 6-6H{fw-8}a6 6 0 0 1 6 6V{fh}z', fill=BG)
            colour = BLUE
        faded = 0.45 if state == 3 else None
        g = group(glyph(name, colour, 1.9), (fw - 30) / 2, 12, 30 / 24, opacity=faded)
        g += group(text(fw / 2, 64, caption, 13, colour, weight='normal', font=CAPTION_FONT),
                   opacity=faded)
        return bg + g
    return strip(88, 76, frame)


KEY_W, KEY_H = 92, 62


def key_frame(content):
    def frame(state, fw, fh):
        fill, border, ink = WHITE, LINE, TEXT
        if state == 1:
            fill, border = BLUE_PALE, BLUE
        elif state == 2:
            fill, border, ink = BLUE, BLUE_DARK, WHITE
        elif state == 3:
            fill, border, ink = '#F1F3F5', LINE, '#C3CCD0'
        body = rect(1, 2.5, fw - 2, fh - 3.5, '#E3E9ED', rx=6)  # bottom lip
        body += rect(0.5, 0.5, fw - 1, fh - 3, fill, rx=6, stroke=border, sw=1)
        return body + content(ink, fw, fh - 2.5)
    return frame


def digit_key(d):
    return strip(KEY_W, KEY_H, key_frame(lambda ink, w, h: text(w / 2, h / 2 + 10, d, 28, ink)))


def symbol_key(fn):
    return strip(KEY_W, KEY_H, key_frame(fn))


def swipe_key():
    def frame(state, fw, fh):
        fill = [ORANGE, ORANGE_LIGHT, ORANGE_DARK, ORANGE_PALE][state]
        body = rect(1, 2.5, fw - 2, fh - 3.5, '#C9561A' if state != 3 else '#F3C9AE', rx=6)
        body += rect(0, 0, fw, fh - 2.5, fill, rx=6)
        h = fh - 2.5
        # A card passing through a reader slot, with motion lines, and the word.
        card = (rect(0, 0, 44, 28, 'none', rx=4, stroke=WHITE, sw=2.2)
                + path('M0 8H44', WHITE, 3) + path('M6 20H16', WHITE, 2.2))
        body += group(card, fw / 2 - 40, h / 2 - 14)
        body += path(f'M{fw/2-70} {h/2-6}H{fw/2-52}M{fw/2-76} {h/2+1}H{fw/2-52}'
                     f'M{fw/2-66} {h/2+8}H{fw/2-52}', WHITE, 2.2, opacity=0.8)
        body += text(fw / 2 + 36, h / 2 + 8, '刷卡', 22, WHITE, font=CAPTION_FONT)
        return body
    return strip(2 * KEY_W + 12, KEY_H, frame)


def small_button_strip(fw, fh):
    """The refresh button's frame; its icon sits on top as a child widget."""
    def frame(state, w, h):
        fill, border = [(WHITE, OUTLINE), (BLUE_PALE, BLUE), ('#D4ECF8', BLUE_DARK),
                        ('#F1F3F5', LINE)][state]
        return rect(0.5, 0.5, w - 1, h - 1, fill, rx=4, stroke=border)
    return strip(fw, fh, frame)


# --------------------------------------------------------------------------
# Pictures and backgrounds.


def reader(x, y, w, h, led=GREEN):
    """The card reader: a rounded white body with a slot and a status lamp."""
    return (rect(x + 2, y + 4, w, h, '#000000', rx=h * 0.22, opacity=0.08)
            + rect(x, y, w, h, WHITE, rx=h * 0.22, stroke=OUTLINE, sw=2)
            + rect(x + w * 0.12, y + h * 0.18, w * 0.76, h * 0.12, '#3D4A52', rx=h * 0.06)
            + rect(x + w * 0.12, y + h * 0.46, w * 0.5, h * 0.3, BLUE_PALE, rx=4)
            + circle(x + w * 0.8, y + h * 0.6, h * 0.07, fill=led))


def card(w, h, fill, chip=True, stripe=False, lines=True):
    s = rect(0, 0, w, h, fill, rx=h * 0.1)
    if stripe:
        s += rect(0, h * 0.18, w, h * 0.18, '#2F3A40')
    if chip:
        s += rect(w * 0.1, h * 0.42, w * 0.17, h * 0.24, GOLD, rx=2)
        s += path(f'M{w*0.1} {h*0.54}H{w*0.27}M{w*0.185} {h*0.42}V{h*0.66}', '#D9A633', 1)
    if lines:
        s += rect(w * 0.1, h * 0.78, w * 0.45, h * 0.06, WHITE, rx=1, opacity=0.7)
        s += rect(w * 0.62, h * 0.78, w * 0.2, h * 0.06, WHITE, rx=1, opacity=0.7)
    return s


def background_main():
    w, h = 800, 600
    defs = lin_grad('title', '#16AEEA', '#0E9BD8') + lin_grad('status', '#F1F4F7', '#E8EDF1')
    body = rect(0, 0, w, h, BG)
    body += rect(0, 0, w, 112, 'url(#title)')
    # Soft shapes in the title bar, kept away from the controls.
    body += circle(690, -40, 150, WHITE, opacity=0.06)
    body += circle(560, 130, 90, WHITE, opacity=0.05)
    body += path('M0 112H800', '#0B8AC4', 1)
    body += rect(0, h - 32, w, 32, 'url(#status)')
    body += path(f'M0 {h-31.5}H{w}', LINE, 1)
    body += rect(0.5, 0.5, w - 1, h - 1, 'none', stroke='#0B8AC4', sw=1)
    return svg(w, h, body, defs)


def panel(w, h, accent=False):
    body = rect(1, 2, w - 2, h - 2, '#000000', rx=8, opacity=0.04)
    body += rect(0.5, 0.5, w - 1, h - 2, WHITE, rx=8, stroke=LINE)
    if accent:
        body += path(f'M8 1.5H{w-8}', BLUE, 3)
    return svg(w, h, body)


def news_background():
    w, h = 420, 207
    body = rect(1, 2, w - 2, h - 2, '#000000', rx=8, opacity=0.04)
    body += rect(0.5, 0.5, w - 1, h - 2, WHITE, rx=8, stroke=LINE)
    body += path(f'M1 {h-40}C90 {h-70} 170 {h-20} 260 {h-42}S380 {h-70} 419 {h-52}V{h-9}'
                 f'a8 8 0 0 1-8 8H9a8 8 0 0 1-8-8z', fill=BLUE_PALE, opacity=0.7)
    body += path(f'M1 {h-24}C120 {h-50} 200 {h-8} 300 {h-30}S390 {h-44} 419 {h-36}V{h-9}'
                 f'a8 8 0 0 1-8 8H9a8 8 0 0 1-8-8z', fill=BLUE_PALE)
    return svg(w, h, body)


def login_banner():
    w, h = 798, 240
    defs = lin_grad('sky', '#1BB1EC', '#0A92D2')
    body = rect(0, 0, w, h, 'url(#sky)')
    body += circle(120, 260, 170, WHITE, opacity=0.06)
    body += circle(700, -30, 140, WHITE, opacity=0.07)
    body += circle(520, 250, 110, WHITE, opacity=0.05)
    mark, mw = wordmark(84, 78, 52, WHITE, 9)
    body += mark
    body += rect(86, 158, 56, 5, ORANGE, rx=2.5)
    body += rect(150, 158, 22, 5, WHITE, rx=2.5, opacity=0.6)
    # Reader with a chip card going in and a card swiped past it.
    body += group(card(150, 94, ORANGE, chip=True), 560, 30, rotate=(-12, 75, 47))
    body += reader(470, 92, 230, 104)
    body += path('M470 160C430 160 420 200 380 205S330 215 310 240', WHITE, 4, opacity=0.6)
    body += group(card(120, 76, '#FFFFFF', chip=False, stripe=True, lines=False)
                  + rect(12, 52, 50, 6, LINE, rx=2), 636, 150, rotate=(8, 60, 38))
    return svg(w, h, body, defs)


def card_ic():
    w, h = 478, 220
    body = ''
    # Left: swipe a magnetic-stripe card through the slot.
    body += reader(20, 110, 190, 86)
    body += group(card(118, 74, BLUE, chip=False, stripe=True), 58, 32)
    body += path('M40 22H170', ORANGE, 4)
    body += path('M160 12L172 22 160 32', ORANGE, 4)
    # Right: insert a chip card.
    body += reader(268, 110, 190, 86)
    body += group(card(118, 74, ORANGE, chip=True), 304, 18, rotate=(90, 59, 37))
    body += path('M440 20V78', BLUE, 4)
    body += path('M430 66L440 78 450 66', BLUE, 4)
    # Divider between the two ways.
    body += path('M239 30V190', LINE, 2)
    return svg(w, h, body)


def shengjipos():
    w, h = 180, 110
    body = reader(14, 34, 128, 62)
    body += circle(140, 30, 24, BLUE)
    body += path('M140 42V19M130 28L140 18 150 28', WHITE, 4)
    body += circle(140, 30, 24, stroke=WHITE, sw=3)
    return svg(w, h, body)


def trading_picture():
    w, h = 200, 120
    body = group(card(82, 54, ORANGE, chip=True), 10, 36)
    body += path('M104 63H126', BLUE, 3, opacity=0.45)
    body += path('M132 63H138', BLUE, 3, opacity=0.75)
    # Bank building.
    body += path('M144 44L170 30 196 44Z', BLUE, 3, fill=BLUE)
    for x in (150, 162, 174, 186):
        body += rect(x - 2.5, 50, 5, 30, BLUE, rx=1)
    body += rect(144, 84, 52, 6, BLUE, rx=2)
    return svg(w, h, body)


def state_picture(kind):
    s = 96
    colour = {'approve': GREEN, 'fail': ORANGE, 'unknown': GREY}[kind]
    body = circle(48, 48, 46, colour, opacity=0.15)
    body += circle(48, 48, 38, colour)
    if kind == 'approve':
        body += path('M31 49L43 61 66 36', WHITE, 8)
    elif kind == 'fail':
        body += path('M35 35L61 61M61 35L35 61', WHITE, 8)
    else:
        body += path('M37 38a11 11 0 1 1 16 9.8c-3 1.6-5 3.6-5 7.2v2', WHITE, 7.5)
        body += circle(48, 67, 4.5, WHITE)
    return svg(s, s, body)


def badge(kind):
    colour = GREEN if kind == 'ok' else ORANGE
    body = circle(8, 8, 7.5, colour)
    if kind == 'ok':
        body += path('M4.5 8.2L7 10.7 11.6 5.8', WHITE, 1.8)
    else:
        body += path('M8 4.2V9', WHITE, 1.9) + circle(8, 11.8, 1.1, WHITE)
    return svg(16, 16, body)


def balance_picture():
    w, h = 150, 120
    body = group(card(104, 66, BLUE, chip=True), 8, 20)
    body += circle(106, 76, 26, WHITE, stroke=ORANGE, sw=6)
    body += path('M125 95L140 110', ORANGE, 9)
    # A yuan sign in the lens.
    body += path('M99 64L106 73 113 64M106 73V87M100 76H112M100 81.5H112', ORANGE, 2.6)
    return svg(w, h, body)


def brand_logo(w, h):
    """A white badge with the blue wordmark: reads on the blue title bar and
    on the light dialogs alike."""
    body = rect(0.5, 0.5, w - 1, h - 1, WHITE, rx=h / 2 - 0.5, stroke=LINE)
    mh = h * 0.42
    mw = wordmark_width(mh, h * 0.09)
    mark, _ = wordmark((w - mw) / 2 - h * 0.12, (h - mh) / 2, mh, BLUE, h * 0.09)
    body += mark
    body += circle((w + mw) / 2 + h * 0.06, (h + mh) / 2 - h * 0.05, h * 0.07, ORANGE)
    return svg(w, h, body)


def result_logo():
    w, h = 120, 36
    mh = 22
    mw = wordmark_width(mh, 4)
    mark, _ = wordmark((w - mw) / 2 - 5, (h - mh) / 2, mh, BLUE, 4)
    return svg(w, h, mark + circle((w + mw) / 2 + 3, (h + mh) / 2 - 2, 2.6, ORANGE))


def app_icon():
    s = 128
    defs = lin_grad('tile', '#1BB1EC', '#0A92D2')
    body = rect(4, 4, 120, 120, 'url(#tile)', rx=26)
    body += path('M30 92V36L64 74 98 36V92', WHITE, 14)
    body += rect(30, 102, 68, 8, ORANGE, rx=4)
    return svg(s, s, body, defs)


def account_background():
    w, h = 210, 455
    body = rect(0, 0, w, h, '#F1F5F8')
    body += rect(0, 0, w, 64, BLUE_PALE)
    body += path('M0 64H210', LINE, 1)
    body += path(f'M209.5 0V{h}', LINE, 1)
    body += circle(190, 8, 46, WHITE, opacity=0.5)
    return svg(w, h, body)


def web_bar():
    w, h = 798, 32
    defs = lin_grad('bar', '#FFFFFF', '#EEF2F5')
    return svg(w, h, rect(0, 0, w, h, 'url(#bar)') + path(f'M0 {h-0.5}H{w}', LINE, 1), defs)


def row_background(selected):
    w, h = 280, 70
    if selected:
        body = rect(0, 0, w, h, BLUE_PALE) + rect(0, 0, 4, h, BLUE)
    else:
        body = rect(0, 0, w, h, WHITE)
    return svg(w, h, body + path(f'M0 {h-0.5}H{w}', LINE, 1))


def sign_board():
    w, h = 200, 140
    body = rect(8, 12, 168, 116, '#000000', rx=12, opacity=0.06)
    body += rect(6, 8, 168, 116, WHITE, rx=12, stroke=OUTLINE, sw=2)
    # The writing area; its corners are where the corner markers are shown.
    body += rect(34, 31, 102, 55, BLUE_PALE, stroke=BLUE, sw=1)
    body += path('M48 70c6-14 10-20 14-20s2 14 8 14 6-10 11-10 4 8 10 8 6-6 10-6', BLUE, 2,
                 opacity=0.5)
    body += rect(60, 100, 60, 8, LINE, rx=4)
    # Pen beside the pad.
    body += path('M188 22V112', '#5F6B72', 7)
    body += path('M188 112L188 122', GREY, 3)
    return svg(w, h, body)


def corner_point():
    return svg(12, 12, circle(6, 6, 5.5, ORANGE, opacity=0.3) + circle(6, 6, 3.5, ORANGE))


def mode_indicator(name, checked):
    s = 48
    if checked:
        body = rect(1, 1, 46, 46, BLUE, rx=10) + group(glyph(name, WHITE, 1.8), 8, 8, 32 / 24)
    else:
        body = rect(1, 1, 46, 46, WHITE, rx=10, stroke=OUTLINE, sw=2) \
            + group(glyph(name, GREY, 1.8), 8, 8, 32 / 24)
    return svg(s, s, body)


# --------------------------------------------------------------------------
# Animations.


def ring_frame(i, n, size):
    c = size / 2
    r = size * 0.36
    sw = size * 0.1
    start = 360 * i / n - 90
    a0, a1 = math.radians(start), math.radians(start + 100)
    d = (f'M{fmt(c + r*math.cos(a0))} {fmt(c + r*math.sin(a0))}A{fmt(r)} {fmt(r)} 0 0 1 '
         f'{fmt(c + r*math.cos(a1))} {fmt(c + r*math.sin(a1))}')
    body = circle(c, c, r, stroke=LINE, sw=sw) + path(d, BLUE, sw)
    return svg(size, size, body)


def refresh_frame(i, n, size):
    body = group(glyph('refresh', BLUE, 2.2), 0, 0, size / 24,
                 rotate=(360 * i / n, 12, 12))
    return svg(size, size, body)


def write_gif(name, frames, delay_cs):
    with tempfile.TemporaryDirectory() as tmp:
        pngs = []
        for i, frame in enumerate(frames):
            src = os.path.join(tmp, f'f{i:02d}.svg')
            png = os.path.join(tmp, f'f{i:02d}.png')
            flat = os.path.join(tmp, f'g{i:02d}.png')
            with open(src, 'w') as f:
                f.write(frame)
            subprocess.run(['rsvg-convert', '-o', png, src], check=True)
            # GIF has one-bit transparency: blend soft edges onto the light
            # page colour and keep only clearly covered pixels opaque.
            subprocess.run(['convert', '(', png, '-background', BG, '-alpha', 'remove', ')',
                            '(', png, '-alpha', 'extract', '-threshold', '12%', ')',
                            '-compose', 'CopyOpacity', '-composite', flat], check=True)
            pngs.append(flat)
        out = os.path.join(OUT, name + '.gif')
        # Whole frames, each cleared before the next: frame optimisation
        # would leave holes where a frame keeps pixels of the one before.
        subprocess.run(['convert', '-delay', str(delay_cs), '-loop', '0', '-dispose',
                        'Background', *pngs, out], check=True)


# --------------------------------------------------------------------------


def write(name, content):
    target = os.path.join(OUT, name + '.svg')
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, 'w') as f:
        f.write(content)


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)

    write('img/zv', app_icon())

    # Main window and its chrome.
    write('main_frame/background', background_main())
    write('main_frame/brandlogo', brand_logo(140, 44))
    for name, g in (('close', 'close'), ('minimize', 'minimize'), ('mainmenu', 'menu'),
                    ('setting', 'setting'), ('discuz', 'forum')):
        write('main_frame/' + name, window_button(g, danger=(name == 'close')))
    for name, g, caption in (('swipecard', 'card', '收款'), ('tradelist', 'list', '交易记录'),
                             ('myaccount', 'person', '我的账户'), ('tools', 'grid', '工具')):
        write('main_frame/' + name, tab_button(g, caption))
    write('main_frame/link', icon(16, 'link', BLUE, 2.2))
    write('main_frame/nolink', icon(16, 'nolink', ORANGE, 2.2))
    write('main_frame/qq', icon(16, 'chat', BLUE, 2.2))
    write('main_frame/shengjipos', shengjipos())

    for name, g in (('update', 'upload'), ('about', 'info'), ('logout', 'logout'),
                    ('quit', 'power'), ('configsignboard', 'pen')):
        write('mainMenu/' + name, icon(16, g, BLUE, 2.2))

    # Shared pictures.
    write('common/background', panel(620, 340))
    write('common/duihao', badge('ok'))
    write('common/tanhao', badge('error'))
    write('common/refresh', icon(20, 'refresh', BLUE, 2.2))
    write('common/notranscation', balance_picture())

    # Amount page.
    write('input_content/moneybackground', panel(420, 120, accent=True))
    write('input_content/newsbackground', news_background())
    write('input_content/jisuanqi', icon(28, 'calculator', BLUE, 1.8))
    write('input_content/newsdate', icon(20, 'megaphone', ORANGE, 2))
    write('input_content/hotposts', icon(20, 'flame', BLUE, 2))
    for d in range(10):
        write(f'input_content/{d}btn', digit_key(str(d)))
    write('input_content/dotbtn',
          symbol_key(lambda ink, w, h: circle(w / 2, h / 2 + 6, 3.6, ink)))
    write('input_content/cancelbtn',
          symbol_key(lambda ink, w, h: group(glyph('backspace', ink, 2), w / 2 - 15, h / 2 - 15,
                                             30 / 24)))
    write('input_content/clearbtn',
          symbol_key(lambda ink, w, h: text(w / 2, h / 2 + 10, 'C', 28, ink)))
    write('input_content/swipecardbtn', swipe_key())

    write('login/banner', login_banner())
    write('swipe_content/card_ic', card_ic())
    write('swipe_content/back', svg(18, 24, path('M13 4L5 12l8 8', BLUE, 3.2)))
    write('trading/trade', trading_picture())
    for kind in ('approve', 'fail', 'unknown'):
        write('tradeResult/' + kind, state_picture(kind))
    write('tradeResult/logo', result_logo())
    write('sms/duanxin', icon(32, 'sms', BLUE, 1.8))
    write('resend/mima', icon(32, 'lock', BLUE, 1.8))

    # Signature pad settings.
    write('signBoard/board', sign_board())
    write('signBoard/point', corner_point())
    write('signBoard/signboard', mode_indicator('pad', True))
    write('signBoard/signboardw', mode_indicator('pad', False))
    write('signBoard/mouse', mode_indicator('mouse', True))
    write('signBoard/mousew', mode_indicator('mouse', False))

    # Trade list and account pages.
    write('tradelist/refresh', small_button_strip(68, 28))
    write('tradelist/arrowup', icon(18, 'up', GREY, 2.4))
    write('tradelist/arrowdown', icon(18, 'down', GREY, 2.4))
    write('tradelist/selected', row_background(True))
    write('tradelist/unselected', row_background(False))
    write('tradelist/shoujuprint', icon(24, 'printer', BLUE, 1.8))
    write('tradelist/sendreceipt', icon(24, 'send', BLUE, 1.8))
    write('tradelist/withdrawaltransaction', icon(24, 'undo', ORANGE, 1.8))
    write('myaccount/accountbackground', account_background())

    # Web view navigation bar.
    write('tools/webbeijingtiao', web_bar())
    write('tools/webfanhui', icon(20, 'home', BLUE, 2))
    write('tools/webhoutui', icon(20, 'arrow_left', BLUE, 2))
    write('tools/webqianjin', icon(20, 'arrow_right', BLUE, 2))
    write('tools/webshuaxin', icon(20, 'refresh', BLUE, 2))

    # Animations.
    write_gif('common/ring', [ring_frame(i, 12, 64) for i in range(12)], 8)
    write_gif('common/refreshanim', [refresh_frame(i, 12, 20) for i in range(12)], 6)


if __name__ == '__main__':
    main()
