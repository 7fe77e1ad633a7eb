#!/usr/bin/python3
# The figures of run-notify.sh's timing run, from nginx's log of the pages served, the site's
# log of the changes and of the program's page faults, and the stamping server's log.
# Usage: notify-report.py ACCESS-LOG SITE-LOG NOTIFY-LOG
import statistics
import sys

access_path, site_path, notify_path = sys.argv[1:4]
changed = set()
fault_samples = []
for line in open(site_path):
    words = line.split()
    if words[0] == "change":
        changed.add(int(words[1]))
    elif words[0] == "faults":
        fault_samples.append((float(words[1]), int(words[2])))

# "MSEC ETAG URI USER-AGENT": the page's question is its modification time past 1000000000.
served = {}
program_ticks = []
for line in open(access_path):
    words = line.split(" ", 3)
    if len(words) < 4 or words[2] != "/auto/":
        continue
    client = "qwatch" if "Indy" in words[3] else "python"
    identifier = int(words[1].strip('"').split("-")[0], 16) - 1000000000
    served.setdefault((client, identifier), float(words[0]))
    if client == "qwatch":
        program_ticks.append((float(words[0]), identifier))

notified = {}
for line in open(notify_path):
    words = line.split()
    if len(words) >= 4 and words[2] == "question":
        client = "qwatch" if words[1] == "qwatch" else "python"
        notified.setdefault((client, int(words[3])), int(words[0]) / 1e9)

print("page served to Notify, over %d changes of the newest question (ms)" % len(changed))
print("%-8s %6s %9s %9s %9s" % ("", "count", "median", "min", "max"))
medians = {}
for client in ("python", "qwatch"):
    delays = [1000 * (notified[client, q] - served[client, q])
              for q in changed if (client, q) in served and (client, q) in notified]
    if delays:
        medians[client] = statistics.median(delays)
        print("%-8s %6d %9.2f %9.2f %9.2f" % (client, len(delays), medians[client], min(delays), max(delays)))
    else:
        print("%-8s %6d" % (client, 0))
if medians.get("python"):
    print("qwatch over python: %.2f x" % (medians.get("qwatch", 0) / medians["python"]))


# The program's page faults over each tick: from one page request to the next, each read from
# the last sample before it. A tick brought a new question when its page did; the tick after
# it makes the page's connection anew (the avatar's host came between), later ones keep it.
def faults_at(moment):
    before = [count for stamp, count in fault_samples if stamp <= moment]
    return before[-1] if before else None


ticks = {"new question": [], "no change, the connection made anew": [], "no change, the connection kept": []}
for index in range(2, len(program_ticks) - 1):
    start, end = faults_at(program_ticks[index][0]), faults_at(program_ticks[index + 1][0])
    if start is None or end is None:
        continue
    identifiers = [program_ticks[index - back][1] for back in (0, 1, 2)]
    if identifiers[0] != identifiers[1]:
        kind = "new question"
    elif identifiers[1] != identifiers[2]:
        kind = "no change, the connection made anew"
    else:
        kind = "no change, the connection kept"
    ticks[kind].append(end - start)
for kind, counts in ticks.items():
    if counts:
        print("qwatch minor page faults a tick, %s: mean %.2f, max %d (%d ticks)"
              % (kind, statistics.mean(counts), max(counts), len(counts)))
