#!/usr/bin/python3
# What a user would run instead of the program: a Python watcher with requests and libnotify
# that polls the category's page every 5 s and, when the newest question changes, fetches
# its author's avatar and shows both in a notification. Usage: notify-watcher.py SITE AVATARS PATH
import sys
import time

import gi
import requests

gi.require_version("Notify", "0.7")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Notify  # noqa: E402


def between(start, text, end):
    begin = text.find(start)
    if begin < 0:
        return b""
    begin += len(start)
    finish = text.find(end, begin)
    return text[begin:] if finish < 0 else text[begin:finish]


def main():
    site, avatars, path = sys.argv[1:4]
    Notify.init("pywatch")
    notification = Notify.Notification.new("", "")
    session = requests.Session()
    last = None
    while True:
        started = time.monotonic()
        page = session.get(site + path, timeout=60).content
        identifier = between(b'class="subj" id="qheader:', page, b'">')
        if identifier != last:
            last = identifier
            text = between(b"<index>", page, b"</index>").decode("cp1251")
            author = between(b'<a href="/mail/', page, b'/">').decode("cp1251")
            avatar = session.get(avatars + "/mail/" + author + "/_avatarsmall.jpg", timeout=60).content
            loader = GdkPixbuf.PixbufLoader()
            loader.write(avatar)
            loader.close()
            notification.update("Авто, мото", text, None)
            notification.set_image_from_pixbuf(loader.get_pixbuf())
            notification.show()
        time.sleep(max(0.0, 5.0 - (time.monotonic() - started)))


if __name__ == "__main__":
    main()
