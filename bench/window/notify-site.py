#!/usr/bin/python3
# The question site of run-notify.sh, served by nginx from ROOT: after a warm-up the newest
# question changes every 6 to 7 s, then stays for QUIET s. Each page is written whole and put in place at once, its
# modification time set to 1000000000 plus the question's id, which nginx's ETag carries
# into its log. Meanwhile the program's minor page faults are read every 20 ms (its pid from
# PIDFILE). Logs "change ID WALL-CLOCK" and "faults WALL-CLOCK COUNT", then "done".
# Usage: notify-site.py ROOT LOG PIDFILE CHANGES WARMUP QUIET
import os
import random
import sys
import time

root, log_path, pid_path = sys.argv[1:4]
changes, warmup, quiet = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
log = open(log_path, "a", buffering=1)
# A listing page of the size of the site's: the newest question first, then older ones.
filler = "".join('<div class="item"><a class="subj" href="/question/%d/">older question %d</a></div>\n' % (n, n)
                 for n in range(2000)).encode()


def publish(identifier):
    page = ('<html><body><div class="item"><a class="subj" id="qheader:%d">...</a><index>question %d</index>'
            ' <a href="/mail/author%d/">author</a></div>\n' % (identifier, identifier, identifier % 7)).encode()
    path = os.path.join(root, "page.html")
    with open(path + ".new", "wb") as file:
        file.write(page + filler + b"</body></html>")
    os.utime(path + ".new", (1000000000 + identifier, 1000000000 + identifier))
    os.replace(path + ".new", path)


def faults():
    try:
        with open(pid_path) as pid_file, open("/proc/%s/stat" % pid_file.read().strip()) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[7])
    except (OSError, ValueError, IndexError):
        return -1


def sample_until(deadline):
    while time.time() < deadline:
        count = faults()
        if count >= 0:
            log.write("faults %.6f %d\n" % (time.time(), count))
        time.sleep(0.02)


identifier = 5000
publish(identifier)
log.write("ready\n")
sample_until(time.time() + warmup)
for _ in range(changes):
    identifier += 1
    publish(identifier)
    log.write("change %d %.6f\n" % (identifier, time.time()))
    sample_until(time.time() + random.uniform(6.0, 7.0))
sample_until(time.time() + quiet)
log.write("done\n")
sample_until(time.time() + 3600)
