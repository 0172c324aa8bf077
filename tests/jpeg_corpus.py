#!/usr/bin/python3
"""dctimage --inspect against libjpeg's verdict, on a corpus made here.

   usage: jpeg_corpus.py DCTIMAGE EXAMPLES_DIR

The corpus (about 150 files, made afresh in a scratch folder each run, the
same each time): sound files of every kind the tools here write (cjpeg's
baseline, optimised, progressive, arithmetic, restart, grey, smoothed
files and each sampling; Pillow's; dctimage's own in grey and its three
samplings, optimised, progressive; a Motion-JPEG-like frame without DHT;
bytes after EOI), and damaged ones made from them (truncated at many
points, coded bytes overwritten, bytes between segments and before the
frame, a single scan repeated, a DHT or DQT
removed, a frame too large, a scan naming a component twice, bad
progressive and sequential parameters, no scan, no EOI, a wrong restart
marker). libjpeg's verdict is djpeg's exit status (0 sound, 2 warnings, 1
refused). Every file djpeg decodes without a word must get status 0 from
--inspect and "sound" true, and each file made as sound its scans' bytes
counted exactly ("bits_match" true) or not counted with the reason
("bits_unchecked"); every file djpeg warns about or refuses must get
status 1, but a lossless one, whose data nothing here reads ("sound"
null, status 0). ImageMagick's, GraphicsMagick's and ffmpeg's files (its
Motion-JPEG with and without DHT, its lossless ljpeg) are in it where
those tools are installed; with DCTDEMO_REQUIRE_TOOLS set (CI), a missing
one fails the run. Progressive files of other scripts (every bit plane
refined, bands apart, restarts; a picture whose refinements make libjpeg
end its end-of-band runs at 937 correction bits; a flat one whose runs
reach 32 767 blocks) are made by jpegtran. Every 8-bit Huffman file that
libjpeg reads without a word and for which --inspect gives bits_match is
coded again by jpegtran from its coefficients with its own scan script and
tables where jpegtran makes those tables: bits_match must be whether
jpegtran's scans are the file's bytes (some data overwritten still decodes,
and is coded otherwise). Exits 77 (skipped) without cjpeg, djpeg and Pillow.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

dctimage, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
if not shutil.which("cjpeg") or not shutil.which("djpeg"):
    print("skipped: cjpeg and djpeg (libjpeg-turbo-progs) are needed")
    sys.exit(77)
try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is needed")
    sys.exit(77)

work = tempfile.mkdtemp(prefix="jpeg-corpus-")
corpus = {}  # name -> bytes


def run(args, **kw):
    return subprocess.run(args, capture_output=True, cwd=work, **kw)


def segments(b):
    """(marker, offset, end) of each segment up to the first scan's data."""
    out, i = [], 2
    while i + 4 <= len(b) and b[i] == 0xFF:
        m = b[i + 1]
        length = b[i + 2] << 8 | b[i + 3]
        out.append((m, i, i + 2 + length))
        if m == 0xDA:
            break
        i += 2 + length
    return out


def first(b, marker, n=0):
    return [s for s in segments(b) if s[0] == marker][n]


def scans_of(b):
    """Each scan of a whole file: (the DHT and DRI segments since the scan
    before, its SOS header, its entropy-coded bytes with their RST markers)."""
    out, tables, i = [], [], 2
    while i + 4 <= len(b) and b[i] == 0xFF and b[i + 1] != 0xD9:
        m, length = b[i + 1], b[i + 2] << 8 | b[i + 3]
        end = i + 2 + length
        if m in (0xC4, 0xDD):
            tables.append(b[i:end])
        if m != 0xDA:
            i = end
            continue
        j = end
        while j + 1 < len(b) and not (b[j] == 0xFF and b[j + 1] not in (0x00, *range(0xD0, 0xD8))):
            j += 1
        out.append((b"".join(tables), b[i:end], b[end:j]))
        tables, i = [], j
    return out


def libjpeg_recodes_it(path, j):
    """jpegtran's coding of a file's coefficients with its own scan script
    (libjpeg's choices where the standard leaves one), with the standard's
    tables or tables made for the file: None where neither gives the
    file's tables and restart intervals, else whether every scan's bytes
    are the file's."""
    ids = [c["id"] for c in j["components"]]
    script = "".join(" ".join(str(ids.index(c)) for c in sc["components"]) +
                     f": {sc['ss']} {sc['se']} {sc['ah']} {sc['al']};\n" for sc in j["scans"])
    with open(os.path.join(work, "script.txt"), "w") as f:
        f.write(script)
    restart = j["restart_interval"]
    with open(path, "rb") as f:
        theirs = scans_of(f.read())
    for tables in ([], ["-optimize"]):
        out = run(["jpegtran", "-copy", "none", *tables, "-scans", "script.txt",
                   *(["-restart", f"{restart}B"] if restart else []), path]).stdout
        ours = scans_of(out)
        if len(theirs) == len(ours) and all(a[0] == b[0] for a, b in zip(theirs, ours)):
            return all(a[2] == b[2] for a, b in zip(theirs, ours))
    return None


# Sound files.
coffee = Image.open(os.path.join(examples, "coffee.png")).convert("RGB")
coffee.crop((0, 0, 203, 117)).save(os.path.join(work, "c.ppm"))
coffee.crop((0, 0, 203, 117)).convert("L").save(os.path.join(work, "g.pgm"))
for name, args in [
    ("cj-base", []), ("cj-opt", ["-optimize"]), ("cj-prog", ["-progressive"]), ("cj-arith", ["-arithmetic"]),
    ("cj-restart", ["-restart", "2"]), ("cj-restart-b", ["-restart", "5B", "-optimize"]),
    ("cj-411", ["-sample", "4x1"]), ("cj-420", ["-sample", "2x2"]), ("cj-422", ["-sample", "2x1"]),
    ("cj-440", ["-sample", "1x2"]), ("cj-smooth", ["-smooth", "30"]), ("cj-q5", ["-quality", "5"]),
    ("cj-q100", ["-quality", "100"]), ("cj-prog-restart", ["-progressive", "-restart", "1"]),
    ("cj-arith-prog", ["-arithmetic", "-progressive"]), ("cj-rgb", ["-rgb"]),
]:
    corpus[name] = run(["cjpeg", *args, "c.ppm"]).stdout
corpus["cj-grey"] = run(["cjpeg", "g.pgm"]).stdout
corpus["cj-grey-prog"] = run(["cjpeg", "-progressive", "g.pgm"]).stdout
for name, kw in [("pil-base", {"quality": 60}), ("pil-prog", {"quality": 40, "progressive": True, "subsampling": 2}),
                 ("pil-444", {"quality": 90, "subsampling": 0}), ("pil-opt", {"quality": 75, "optimize": True})]:
    coffee.crop((5, 9, 180, 100)).save(os.path.join(work, name + ".jpg"), **kw)
    corpus[name] = open(os.path.join(work, name + ".jpg"), "rb").read()
for name, args in [("dct-grey", ["-q", "6"]), ("dct-444", ["--colour", "444", "-q", "3"]),
                   ("dct-422", ["--colour", "422", "--standard", "-q", "70"]), ("dct-420", ["--colour", "420", "-q", "9"]),
                   ("dct-opt", ["--colour", "420", "--optimize"]), ("dct-prog", ["--colour", "420", "--progressive"]),
                   ("dct-grey-prog", ["--progressive", "-q", "2"])]:
    out = os.path.join(work, name + ".jpg")
    run([dctimage, *args, "--jpeg", out, os.path.join(examples, "camera.png" if "grey" in name else "coffee.png")])
    corpus[name] = open(out, "rb").read()
corpus["rocket"] = open(os.path.join(examples, "rocket.jpg"), "rb").read()
# Progressive files of other scripts, as jpegtran writes them: many bit
# planes (refinement scans whose correction bits make libjpeg send its
# end-of-band runs early), the spectral bands apart, of a fine-grained
# picture; and restart intervals.
noise = Image.effect_noise((256, 192), 60).convert("RGB")
noise.save(os.path.join(work, "n.ppm"))
corpus["cj-noise-q95"] = run(["cjpeg", "-quality", "95", "-optimize", "n.ppm"]).stdout
with open(os.path.join(work, "planes.txt"), "w") as f:
    f.write("0 1 2: 0 0 0 2;\n0: 1 63 0 4;\n1: 1 63 0 1;\n2: 1 63 0 1;\n0: 1 63 4 3;\n0: 1 63 3 2;\n"
            "0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n0 1 2: 0 0 2 1;\n0 1 2: 0 0 1 0;\n")
with open(os.path.join(work, "bands.txt"), "w") as f:
    f.write("0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 2 0 0;\n0: 3 9 0 0;\n0: 10 63 0 0;\n1: 1 63 0 0;\n"
            "2: 1 63 0 0;\n")
# A grey picture whose every block is 30 AC terms of ±48 (random places
# and signs) and rounding: at q 100, its refinement of bit 2 sends no
# new term but 30 correction bits a block, so that libjpeg ends its runs
# at 937 waiting bits.
import numpy
rng = numpy.random.default_rng(7)
basis = numpy.array([[numpy.sqrt((1 if u else 0.5) / 4) * numpy.cos((2 * x + 1) * u * numpy.pi / 16)
                      for x in range(8)] for u in range(8)])
terms = numpy.zeros((16, 16, 64))
for by in range(16):
    for bx in range(16):
        terms[by, bx, 1 + rng.choice(63, 30, replace=False)] = rng.choice([-48, 48], 30)
blocks = numpy.einsum("ux,vy,abuv->abxy", basis, basis, terms.reshape(16, 16, 8, 8))
pixels = numpy.clip(numpy.round(128 + blocks.transpose(0, 2, 1, 3).reshape(128, 128)), 0, 255).astype(numpy.uint8)
Image.fromarray(pixels, "L").save(os.path.join(work, "terms.pgm"))
with open(os.path.join(work, "in.jpg"), "wb") as f:
    f.write(run(["cjpeg", "-quality", "100", "terms.pgm"]).stdout)
with open(os.path.join(work, "grey-planes.txt"), "w") as f:
    f.write("0: 0 0 0 0;\n0: 1 63 0 3;\n0: 1 63 3 2;\n0: 1 63 2 1;\n0: 1 63 1 0;\n")
corpus["jt-terms-planes"] = run(["jpegtran", "-scans", "grey-planes.txt", "in.jpg"]).stdout
# A flat grey picture of 36 864 blocks: its AC scans are end-of-band runs,
# which libjpeg cuts at 32 767 blocks.
Image.new("L", (1536, 1536), 140).save(os.path.join(work, "flat.pgm"))
corpus["cj-flat-prog"] = run(["cjpeg", "-progressive", "flat.pgm"]).stdout
for name, args in [("jt-planes", ["-scans", "planes.txt"]), ("jt-bands", ["-scans", "bands.txt"]),
                   ("jt-planes-restart", ["-scans", "planes.txt", "-restart", "3B"])]:
    for source in ["cj-noise-q95", "cj-base"]:
        with open(os.path.join(work, "in.jpg"), "wb") as f:
            f.write(corpus[source])
        corpus[f"{name}-{source[3:]}"] = run(["jpegtran", *args, "in.jpg"]).stdout
# Other writers: ImageMagick, GraphicsMagick, ffmpeg's Motion-JPEG (its
# frames with their DHT, and without, as a camera's stream carries them).
# Where DCTDEMO_REQUIRE_TOOLS is set (CI installs them), one missing fails.
writers = [
    ("im-base", ["/usr/bin/convert", "c.ppm", "-quality", "80", "im-base.jpg"]),
    ("im-prog", ["/usr/bin/convert", "c.ppm", "-interlace", "Plane", "-quality", "60", "im-prog.jpg"]),
    ("im-422", ["/usr/bin/convert", "c.ppm", "-sampling-factor", "2x1", "-quality", "70", "im-422.jpg"]),
    ("im-grey", ["/usr/bin/convert", "g.pgm", "-quality", "50", "im-grey.jpg"]),
    ("gm-base", ["gm", "convert", "c.ppm", "-quality", "75", "gm-base.jpg"]),
    ("gm-prog", ["gm", "convert", "c.ppm", "-interlace", "Line", "gm-prog.jpg"]),
    ("ff-mjpeg", ["ffmpeg", "-loglevel", "error", "-y", "-i", "c.ppm", "-c:v", "mjpeg", "-q:v", "4",
                  "-pix_fmt", "yuvj420p", "-frames:v", "1", "ff-mjpeg.jpg"]),
    ("ff-mjpeg-444", ["ffmpeg", "-loglevel", "error", "-y", "-i", "c.ppm", "-c:v", "mjpeg", "-q:v", "8",
                      "-pix_fmt", "yuvj444p", "-frames:v", "1", "ff-mjpeg-444.jpg"]),
    # Lossless (SOF3): nothing here reads its data, libjpeg refuses it.
    ("ff-ljpeg", ["ffmpeg", "-loglevel", "error", "-y", "-i", "c.ppm", "-c:v", "ljpeg", "-pix_fmt", "bgr24",
                  "-frames:v", "1", "ff-ljpeg.jpg"]),
    # The standard's tables (ffmpeg's own are optimised), which a stream without DHT implies.
    ("ff-mjpeg-std", ["ffmpeg", "-loglevel", "error", "-y", "-i", "c.ppm", "-c:v", "mjpeg", "-huffman", "default",
                      "-q:v", "5", "-pix_fmt", "yuvj422p", "-frames:v", "1", "ff-mjpeg-std.jpg"]),
]
require = bool(os.environ.get("DCTDEMO_REQUIRE_TOOLS"))
missing = []
for name, args in writers:
    tool = args[0]
    if not shutil.which(tool):
        missing.append(tool)
        continue
    made = run(args)
    if made.returncode != 0:
        print(f"FAIL {name}: {' '.join(args)}: {made.stderr.decode(errors='replace')}")
        sys.exit(1)
    corpus[name] = open(os.path.join(work, name + ".jpg"), "rb").read()
if missing:
    print(("FAIL" if require else "note") + ": no " + ", ".join(sorted(set(missing))) + " here: their files are left out")
    if require:
        sys.exit(1)
if "ff-mjpeg-std" in corpus:
    m = corpus["ff-mjpeg-std"]
    corpus["ff-mjpeg-no-dht"] = (m[:2] + b"".join(m[s:e] for k, s, e in segments(m) if k not in (0xC4, 0xDA)) +
                                 m[first(m, 0xDA)[1]:])
base = corpus["dct-420"]
corpus["no-dht"] = (base[:2] + b"".join(base[s:e] for m, s, e in segments(base) if m not in (0xC4, 0xDA)) +
                    base[first(base, 0xDA)[1]:])
corpus["after-eoi"] = corpus["cj-base"] + b"trailing bytes"
# Files of a kind whose data nothing here reads (lossless): "sound" null,
# status 0, whatever djpeg says of them.
unread = [n for n in ("ff-ljpeg",) if n in corpus]
sound = [n for n in corpus if n not in unread]

# Damaged files, from the sound ones.
rng = random.Random(20261221)
for name in ["cj-base", "cj-prog", "cj-opt", "dct-420", "pil-prog", "cj-restart", "cj-grey", "rocket"]:
    b = corpus[name]
    for share in (0.05, 0.3, 0.6, 0.9, 0.99):
        corpus[f"{name}-cut{int(share * 100)}"] = b[:int(len(b) * share)]
    data = first(b, 0xDA)[2]
    for k in range(3):
        at = rng.randrange(data + 16, len(b) - 16)
        corpus[f"{name}-overwritten{k}"] = b[:at] + bytes([0xFE]) * 12 + b[at + 12:]
    corpus[f"{name}-no-eoi"] = b[:-2]
    corpus[f"{name}-extraneous"] = b[:first(b, 0xDA)[1]] + b"\x01\x02\x03" + b[first(b, 0xDA)[1]:]
    corpus[f"{name}-no-scan"] = b[:first(b, 0xDA)[1]] + b"\xFF\xD9"
for name in ["cj-base", "dct-422", "cj-grey"]:
    b = corpus[name]
    m, s, e = first(b, 0xC4)
    corpus[f"{name}-no-dht0"] = b[:s] + b[e:]
    m, s, e = first(b, 0xDB)
    corpus[f"{name}-no-dqt0"] = b[:s] + b[e:]
    sof = [x for x in segments(b) if x[0] in (0xC0, 0xC1, 0xC2)][0][1]
    corpus[f"{name}-too-big"] = b[:sof + 5] + b"\xFF\xDD" + b[sof + 7:]
    corpus[f"{name}-zero-width"] = b[:sof + 7] + b"\x00\x00" + b[sof + 9:]
for name in ["cj-base", "dct-444", "rocket"]:
    b = bytearray(corpus[name])
    sos = first(bytes(b), 0xDA)[1]
    twice = bytearray(b)
    twice[sos + 7] = twice[sos + 5]
    corpus[f"{name}-component-twice"] = bytes(twice)
    se = bytearray(b)
    se[sos + 4 + 2 * b[sos + 4] + 2] = 10
    corpus[f"{name}-sequential-se"] = bytes(se)
for name in ["cj-prog", "dct-prog", "pil-prog"]:
    b = corpus[name]
    second = b.find(b"\xFF\xDA", first(b, 0xDA)[2])
    n = b[second + 4]
    for label, value in [("ah-al", 0xAB), ("al-big", 0x0E)]:
        bad = bytearray(b)
        bad[second + 5 + 2 * n + 2] = value
        corpus[f"{name}-{label}"] = bytes(bad)
    ss = bytearray(b)
    ss[second + 5 + 2 * n] = 40
    ss[second + 5 + 2 * n + 1] = 20
    corpus[f"{name}-ss-over-se"] = bytes(ss)
# A single scan repeated before EOI; bytes before the frame (as after a
# camera's EXIF whose length is short).
for name in ["cj-base", "rocket", "cj-grey"]:
    b = corpus[name]
    sos, eoi = first(b, 0xDA)[1], b.rfind(b"\xFF\xD9")
    corpus[f"{name}-scan-repeated"] = b[:eoi] + b[sos:eoi] + b[eoi:]
    sof = [x for x in segments(b) if x[0] in (0xC0, 0xC1, 0xC2)][0][1]
    corpus[f"{name}-before-sof"] = b[:sof] + b"\x12" * 16 + b[sof:]
rst = corpus["cj-restart"]
at = rst.find(b"\xFF\xD1")
corpus["cj-restart-wrong-rst"] = rst[:at] + b"\xFF\xD5" + rst[at + 2:]

failures = 0
recoded = differing = 0  # files whose bits libjpeg's coding judged, and of them those it codes otherwise
verdicts = {0: 0, 1: 0, 2: 0}
for name, b in sorted(corpus.items()):
    path = os.path.join(work, name + ".jpg")
    with open(path, "wb") as f:
        f.write(b)
    djpeg = run(["djpeg", "-outfile", os.devnull, path]).returncode
    verdicts[djpeg] = verdicts.get(djpeg, 0) + 1
    ours = run([dctimage, "--inspect", "--json", path], timeout=60)
    said = ours.stderr.decode("utf-8", "replace").strip()
    problem = None
    if name in unread:
        j = json.loads(ours.stdout) if ours.returncode == 0 else None
        if j is None or j["sound"] is not None or not j.get("bits_unchecked"):
            problem = f"data nothing reads: status {ours.returncode}, sound {j and j['sound']}"
    elif djpeg == 0:
        try:
            j = json.loads(ours.stdout)
        except ValueError:
            j = None
        if ours.returncode != 0 or j is None:
            problem = f"libjpeg reads it without a word; dctimage: status {ours.returncode}: {said}"
        elif j["sound"] is not True:
            problem = f"not sound: {j.get('fault')}"
        # Data overwritten may still decode, but not as an encoder writes
        # it (a run past the band, a zero run before an end of band): only
        # the files made as sound must be recounted exactly.
        elif name in sound and not (j["bits_match"] is True or (j["bits_match"] is None and j.get("bits_unchecked"))):
            problem = f"bits_match {j['bits_match']}, {j.get('bits_unchecked')}"
        # bits_match beside libjpeg's own coding of the coefficients, where
        # libjpeg codes them with the file's tables.
        elif j["coding"] == "huffman" and j["precision"] == 8 and j["bits_match"] is not None:
            same = libjpeg_recodes_it(path, j)
            if same is not None:
                recoded += 1
                differing += not same
                if j["bits_match"] is not same:
                    problem = f"bits_match {j['bits_match']}, libjpeg's coding the same bytes: {same}"
    elif ours.returncode != 1:
        problem = f"libjpeg's status {djpeg}; dctimage's {ours.returncode}"
    if problem:
        failures += 1
        print(f"FAIL {name}: {problem}")
    if name in sound and djpeg != 0:
        failures += 1
        print(f"FAIL {name}: a sound file of the corpus that libjpeg does not read as sound")
shutil.rmtree(work)
print(f"{len(corpus)} files ({len(sound)} sound as made; libjpeg: {verdicts[0]} sound, {verdicts.get(2, 0)} warned, "
      f"{verdicts.get(1, 0)} refused; {recoded} files coded again by jpegtran, "
      f"{differing} of them to other bytes): {failures} disagreements")
sys.exit(1 if failures else 0)
