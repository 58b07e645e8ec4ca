#!/usr/bin/env python3
"""Takes screenshots of the X display for scripts/demo-drive.

Reads one command a line and answers each with one line:
  shot FILE       waits until the screen differs from the last shot and then
                  holds still a moment (keys typed all shown), answers "ok"
                  once the picture is taken and then writes it to FILE as a PNG;
  shot-now FILE   the same without waiting for the screen to hold still: a
                  page that may leave at once is taken as first drawn;
  drawn X Y W H   answers "ok" once that part of the screen is no longer of a
                  single colour (a web page drawn by its engine).
Each answers "late" when what it waited for did not come, a shot then with the
picture as it was. One process for the whole demo: starting a program per
picture would cost more than taking it.
"""
import ctypes, struct, sys, time, zlib


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as they are read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class WindowAttributes(ctypes.Structure):
    # The leading fields of XWindowAttributes; the buffer given is larger.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int)]


x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XFree.argtypes = [ctypes.c_void_p]
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2

display = x.XOpenDisplay(None)
if not display:
    sys.exit("demo-shot: no X display")
root = x.XDefaultRootWindow(display)
attributes = ctypes.create_string_buffer(256)
x.XGetWindowAttributes(display, root, attributes)
size = WindowAttributes.from_buffer(attributes)
w, h = size.width, size.height


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(pixels, stride):
    # A 24-bit screen keeps a pixel in 4 bytes, blue first; PNG wants RGB rows,
    # each after its filter byte.
    bgrx = bytearray(b"".join(pixels[y * stride:y * stride + w * 4] for y in range(h)))
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
    rows = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
            + chunk(b"IEND", b""))


def grab():
    image = x.XGetImage(display, root, 0, 0, w, h, ALL_PLANES, Z_PIXMAP)
    if not image or image.contents.bits_per_pixel != 32 or image.contents.byte_order != 0:
        sys.exit("demo-shot: the screen is not in 32-bit pixels, lowest byte first")
    stride = image.contents.bytes_per_line
    pixels = ctypes.string_at(image.contents.data, stride * h)
    x.XFree(image.contents.data)
    x.XFree(image)
    return pixels, stride


def wait(done, seconds):
    # Polls the screen; True once done(pixels) held, False after the time.
    end = time.monotonic() + seconds
    while True:
        pixels, stride = grab()
        if done(pixels, stride):
            return True, pixels, stride
        if time.monotonic() > end:
            return False, pixels, stride
        time.sleep(0.03)


last = None
for line in sys.stdin:
    command, _, argument = line.rstrip("\n").partition(" ")
    if command in ("shot", "shot-now"):
        ok, pixels, stride = wait(lambda pixels, stride: pixels != last, 2)
        if command == "shot":
            # Typing done once the screen holds still a moment; an animation
            # never does, and is taken as it is.
            since = [pixels, time.monotonic()]

            def still(pixels, stride):
                if pixels != since[0]:
                    since[:] = [pixels, time.monotonic()]
                return time.monotonic() - since[1] >= 0.05

            _, pixels, stride = wait(still, 0.3)
        last = pixels
        if not ok:
            print("demo-shot: the screen did not change for", argument, file=sys.stderr)
        print("ok" if ok else "late", flush=True)
        with open(argument, "wb") as f:
            f.write(png(pixels, stride))
    elif command == "drawn":
        left, top, width, height = (int(v) for v in argument.split())

        def drawn(pixels, stride):
            first = pixels[top * stride + left * 4:top * stride + left * 4 + 4]
            return any(pixels[y * stride + left * 4:y * stride + (left + width) * 4]
                       != first * width for y in range(top, top + height))

        ok, _, _ = wait(drawn, 10)
        print("ok" if ok else "late", flush=True)
