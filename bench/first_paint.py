"""Times programs from exec to their first window on screen, under X.

    first_paint.py RUNS FLOOR KORA

FLOOR and KORA are programs (KORA with KORA_DIR set to a folder holding F.txt
and the background bitmap). Each run starts one program and watches the
root window: "mapped" is the MapNotify of its top-level window, "drawn" (kora
only) the moment the plot frame's black corner shows in the window's pixels
with white inside it, which happens only once the first render's picture is
painted. The floor and kora alternate; kora is ended after each run. Prints
the median of each figure in milliseconds and kora's ratios to the floor.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

from Xlib import X, display

# A point of the plot frame's right edge (column 799 of Image1, which lies at
# (8, 48) in Form1's client pixels) halfway down, and the pixel left of it.
EDGE = (8 + 799, 48 + 300)
INSIDE = (8 + 798, 48 + 300)


def pixel(window, x, y):
    data = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    data = data if isinstance(data, bytes) else data.encode("latin-1")
    return data[2], data[1], data[0]


def run(d, root, command, wait_drawn, deadline=20.0):
    while d.pending_events():
        d.next_event()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = drawn = None
    window = None
    while time.monotonic() - start < deadline:
        while d.pending_events():
            event = d.next_event()
            if event.type == X.MapNotify and mapped is None:
                mapped = time.monotonic() - start
                window = event.window
        if mapped is not None and not wait_drawn:
            break
        if window is not None:
            try:
                if pixel(window, *EDGE) == (0, 0, 0) and pixel(window, *INSIDE) == (255, 255, 255):
                    drawn = time.monotonic() - start
                    break
            except Exception:  # the window went away
                break
        if process.poll() is not None and mapped is None:
            break
        time.sleep(0.0005)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    exited = process.wait()
    return mapped, drawn, exited


def main():
    runs, floor, kora = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    d = display.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    floor_mapped, kora_mapped, kora_drawn = [], [], []
    run(d, root, [floor], False)  # warm-up
    run(d, root, [kora], True)
    for _ in range(runs):
        mapped, _, _ = run(d, root, [floor], False)
        if mapped is not None:
            floor_mapped.append(mapped)
        mapped, drawn, _ = run(d, root, [kora], True)
        if mapped is not None and drawn is not None:
            kora_mapped.append(mapped)
            kora_drawn.append(drawn)
    if not floor_mapped or not kora_drawn:
        sys.exit("no complete run: floor %d, kora %d" % (len(floor_mapped), len(kora_drawn)))
    fm = statistics.median(floor_mapped) * 1000
    km = statistics.median(kora_mapped) * 1000
    kd = statistics.median(kora_drawn) * 1000
    print("%-44s %9s %8s" % ("exec to ..., median of %d runs" % runs, "ms", "x floor"))
    print("%-44s %9.1f %8.2f" % ("floor: window mapped", fm, 1.0))
    print("%-44s %9.1f %8.2f" % ("kora: window mapped", km, km / fm))
    print("%-44s %9.1f %8.2f" % ("kora: window mapped and plot drawn", kd, kd / fm))


if __name__ == "__main__":
    main()
