#!/usr/bin/python3
# The whole KWin workspace as a PNG file, through KWin's ScreenShot2 interface on the session
# bus (KWin lets any caller take it while KWIN_SCREENSHOT_NO_PERMISSION_CHECKS is set).
#   kwin-screenshot.py OUT.png [corner | blue X Y WIDTH HEIGHT]
# With "corner" it prints the width and height of what covers the screen's top left corner,
# on the black of a workspace without a wallpaper: where Plasma puts its popups here. With
# "blue" it prints how many pixels of the rectangle are plainly blue, as the program's icon
# is (Wayland's generic one is yellow).
import os, struct, sys, threading, zlib

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
readEnd, writeEnd = os.pipe()
pixels = []
# KWin writes the pixels into the pipe as it answers; a reader takes them meanwhile.
reader = threading.Thread(target=lambda: pixels.append(os.fdopen(readEnd, 'rb').read()))
reader.start()
fds = Gio.UnixFDList.new()
fds.append(writeEnd)
os.close(writeEnd)
reply, _ = bus.call_with_unix_fd_list_sync(
    'org.kde.KWin', '/org/kde/KWin/ScreenShot2', 'org.kde.KWin.ScreenShot2', 'CaptureWorkspace',
    GLib.Variant('(a{sv}h)', ({'native-resolution': GLib.Variant('b', True)}, 0)),
    GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 20000, fds, None)
del fds  # closes the last copy of the write end: the reader sees the end of the pixels
reader.join(20)
meta = reply.unpack()[0]
width, height, stride = int(meta['width']), int(meta['height']), int(meta['stride'])
data = pixels[0]
# The formats KWin sends (ARGB32, premultiplied or not, and RGB32) are B, G, R, A in memory.
rows = bytearray()
for y in range(height):
    row = data[y * stride:y * stride + width * 4]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
    rows += b'\0' + rgb


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


with open(sys.argv[1], 'wb') as png:
    png.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
              + chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))

if len(sys.argv) > 2 and sys.argv[2] == 'blue':
    left, top, across, down = (int(value) for value in sys.argv[3:7])
    blue = 0
    for y in range(max(top, 0), min(top + down, height)):
        for x in range(max(left, 0), min(left + across, width)):
            b, g, r = data[y * stride + x * 4:y * stride + x * 4 + 3]
            blue += b > r + 60 and b > g + 20
    print(blue)
elif len(sys.argv) > 2 and sys.argv[2] == 'corner':
    def lit(x, y):
        offset = y * stride + x * 4
        return max(data[offset:offset + 3]) > 24

    if not lit(2, 2):
        print('0 0')
    else:
        right = next((x for x in range(2, width) if not lit(x, 2)), width)
        bottom = next((y for y in range(2, height) if not lit(2, y)), height)
        print(right, bottom)
