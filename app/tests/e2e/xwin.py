"""Small X11 helpers for the real-window test, on python3-xlib.

    xwin.py close WINDOW      send the window manager's close request (WM_DELETE_WINDOW)
    xwin.py shot WINDOW FILE  save the window's pixels as a PNG
"""
import struct
import sys
import zlib

from Xlib import X, display, protocol


def close(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def shot(window, path):
    geometry = window.get_geometry()
    width, height = geometry.width, geometry.height
    image = window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
    stride = len(data) // height
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        line = data[y * stride:(y + 1) * stride]
        for x in range(width):
            b, g, r = line[4 * x], line[4 * x + 1], line[4 * x + 2]
            rows += bytes((r, g, b))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        out.write(chunk(b"IEND", b""))


def main():
    d = display.Display()
    window = d.create_resource_object("window", int(sys.argv[2], 0))
    if sys.argv[1] == "close":
        close(d, window)
    elif sys.argv[1] == "shot":
        shot(window, sys.argv[3])
    else:
        sys.exit("usage: xwin.py close WINDOW | shot WINDOW FILE")


if __name__ == "__main__":
    main()
