# The lab's memory, request by request: dctimage --serve --memory MIB on a
# colour photo of W x H (the examples tiled as bench/phone_photo.py tiles
# them, saved as a JPEG at quality 95 in 4:2:0), uploaded; then each kind
# of request in grey and each sampling, one at a time. For each: the
# answer's status, and the peak resident memory over what the lab held just
# before it (the peak reset through /proc/PID/clear_refs), in MiB and in
# bytes a pixel, beside the work share (half of --memory). With --cold,
# each request runs in a lab of its own, just after the upload, so that
# nothing an earlier request made (kept sums, memory the allocator kept)
# lowers its peak. Linux only.
#
# With --check, the run fails (status 1) when a request that was served
# peaked above the work share, when one refused was not refused with 413
# or 503 and a French message, or when the lab's resident memory after the
# requests is more than 64 MiB above what its pictures and kept sums hold.
#   usage: python3 labmemory.py DCTIMAGE W H MIB [--check] [--cold] [--no-upload-check]
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    from phone_photo import mosaic  # Pillow's
except ImportError:
    print("labmemory: Pillow (python3-pil) is missing")
    sys.exit(77)

here = os.path.dirname(os.path.abspath(__file__))
examples = os.path.join(here, "..", "examples")


def photo(width, height, path):
    mosaic(examples, width, height).save(path, quality=95, subsampling=2)


def status_of(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


class Lab:
    """A lab of its own, with the photo uploaded."""

    def __init__(self, program, mib, data):
        self.process = subprocess.Popen([program, "--serve", "--port", "0", "--memory", str(mib)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = self.process.stdout.readline().strip()
        self.base = "http://127.0.0.1:" + re.search(r":(\d+)/", url).group(1)
        self.token = url.split("token=")[1]
        self.upload = self.measure(lambda: self.ask("/api/pictures?name=photo.jpg", data))
        code, body = self.upload[0], self.upload[1]
        self.picture = json.loads(body)["id"] if code == 201 else None

    def ask(self, path, body=None):
        req = urllib.request.Request(self.base + path, data=body, method="POST" if body is not None else "GET",
                                     headers={"Authorization": "Bearer " + self.token})
        try:
            with urllib.request.urlopen(req, timeout=600) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    # (status, body, peak over the resident memory before)
    def measure(self, call):
        pid = self.process.pid
        before = status_of(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        code, body = call()
        return code, body, max(0, status_of(pid, "VmHWM") - before)

    def close(self):
        self.process.terminate()
        self.process.wait()


def refusal_ok(code, body):
    try:
        message = json.loads(body)["error"]
    except (ValueError, KeyError):
        return False
    return code in (413, 503) and ("mémoire" in message or "occupé" in message)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    cold = "--cold" in sys.argv
    program, width, height, mib = args[0], int(args[1]), int(args[2]), int(args[3])
    work = tempfile.mkdtemp()
    path = os.path.join(work, "photo.jpg")
    photo(width, height, path)
    with open(path, "rb") as f:
        data = f.read()
    pixels = width * height
    work_share = (mib << 20) // 2
    failures = []
    print(f"lab --memory {mib}: {width} x {height} photo ({pixels / 1e6:.1f} MP), work share {work_share >> 20} MiB"
          + (", each request in a lab of its own" if cold else ""))
    lab = Lab(program, mib, data)
    try:
        code, body, peak = lab.upload
        print(f"{'upload':70s} {code:4d} {peak / 2**20:8.0f} MiB {peak / pixels:6.1f} B/px")
        if code != 201:
            print(body.decode())
            if not refusal_ok(code, body):
                failures.append("upload: " + str(code))
            return failures
        calls = []
        for mode in ("", "&colour=420", "&colour=422", "&colour=444"):
            calls += [
                "code?q=5" + mode,
                "code?q=5&decoded=1&damage=3000,0" + mode,
                "code?q=6&progressive=1" + mode,
                "explain?q=5&x=3&y=2" + mode,
                "explain?q=5&x=3&y=2&jpeg=1" + mode,
                "view?q=5&kind=rebuilt&x=0&y=0&w=900&h=600&scale=4" + mode,
                "view?q=5&kind=bits&x=0&y=0&w=900&h=600&scale=4" + mode,
                "view?q=6&progressive=1&kind=scan&scan=3&x=0&y=0&w=900&h=600&scale=4" + mode,
                "image?q=5&kind=decoded" + mode,
                "jpeg?q=5" + mode,
                "sweep?from=0&to=20" + mode,
            ]
        calls += ["inspect?x=1&y=1", "pixel?x=5&y=5", "block?x=2&y=2", "view?kind=original&x=0&y=0&w=900&h=600&scale=4",
                  "view?kind=original&x=0&y=0&w=%d&h=%d&scale=1" % (width, height)]
        for call in calls:
            if cold:
                lab.close()
                lab = Lab(program, mib, data)
            what, query = call.split("?")
            code, body, peak = lab.measure(lambda: lab.ask(f"/api/{what}?picture={lab.picture}&{query}"))
            print(f"{call:70s} {code:4d} {peak / 2**20:8.0f} MiB {peak / pixels:6.1f} B/px")
            if code == 200:
                if peak > work_share:
                    failures.append(f"{call}: {peak >> 20} MiB over the {work_share >> 20} MiB work share")
            elif not refusal_ok(code, body):
                failures.append(f"{call}: status {code}")
        time.sleep(0.2)
        code, body = lab.ask("/api/status")
        held = json.loads(body)
        kept = held["picture_bytes"] + held["sums_bytes"] + held["coding_bytes"]
        rss = status_of(lab.process.pid, "VmRSS")
        print(f"after: resident {rss >> 20} MiB, pictures and kept sums {kept >> 20} MiB")
        # The program itself, its page and its threads' stacks: under 64 MiB.
        if rss > kept + (64 << 20):
            failures.append(f"resident {rss >> 20} MiB after the requests, {kept >> 20} MiB held")
    finally:
        lab.close()
    return failures


if __name__ == "__main__":
    found = main()
    for f in found:
        print("labmemory:", f)
    sys.exit(1 if found and "--check" in sys.argv else 0)
