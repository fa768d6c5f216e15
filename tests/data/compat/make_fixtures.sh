#!/usr/bin/env bash
# Recreates the compatibility fixtures in this folder (run by hand, never by the tests).
# Needs: cc, the system libjpeg-turbo (libjpeg62-turbo-dev), python3 with venv, PyPI access.
# Usage: tests/data/compat/make_fixtures.sh [path/to/shared/testdata]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTDATA=${1:-/work/shared/testdata}
VENV=/tmp/compat-venv
WORK=/tmp/compat-build
PILLOW_VERSION=13.0.0

[ -x "$VENV/bin/python" ] || python3 -m venv "$VENV"
"$VENV/bin/python" -c "import PIL, sys; sys.exit(PIL.__version__ != '$PILLOW_VERSION')" 2>/dev/null ||
  "$VENV/bin/pip" install -q "pillow==$PILLOW_VERSION"
PY="$VENV/bin/python"

rm -rf "$WORK" && mkdir -p "$WORK"
cc -O2 -Wall -o "$WORK/write_jpeg" "$HERE/write_jpeg.c" -ljpeg
W="$WORK/write_jpeg"

# 1. Source pictures (crops of real pictures, plus seeded noise).
"$PY" - "$TESTDATA" "$WORK" <<'EOF'
import random, sys
from PIL import Image
td, out = sys.argv[1], sys.argv[2]
rgb = Image.open(f"{td}/pnm/testorig.ppm").convert("RGB")
flower = Image.open(f"{td}/large/flower_2268x1512.pgm").reduce(4)  # 567x378, 4x4 box average

rgb.crop((8, 30, 69, 75)).save(f"{out}/cmyk_src.ppm")       # 61x45
rgb.crop((100, 40, 177, 91)).save(f"{out}/rose_77x51.ppm")  # 77x51
flower.crop((300, 180, 353, 217)).save(f"{out}/grey_53x37.pgm")
flower.crop((200, 260, 262, 309)).save(f"{out}/grey_62x49.pgm")
flower.crop((130, 100, 200, 145)).save(f"{out}/grey_70x45.pgm")

# CMYK with full black generation: K = 255 - max(R,G,B), C = (max-R)*255/max, ...
# then every channel inverted (stored as 255 - ink), as Adobe/Photoshop files are.
w, h = 61, 45
src = Image.open(f"{out}/cmyk_src.ppm").tobytes()
cmyk = bytearray()
for i in range(0, len(src), 3):
    r, g, b = src[i:i + 3]
    m = max(r, g, b)
    ink = [0, 0, 0] if m == 0 else [((m - v) * 255 + m // 2) // m for v in (r, g, b)]
    cmyk += bytes(255 - v for v in ink + [255 - m])
with open(f"{out}/cmyk_inverted.pam", "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" % (w, h))
    f.write(cmyk)

rng = random.Random(1)
Image.frombytes("RGB", (64, 64), rng.randbytes(64 * 64 * 3)).save(f"{out}/noise_rgb.ppm")
Image.frombytes("L", (64, 64), rng.randbytes(64 * 64)).save(f"{out}/noise_grey.pgm")
EOF

# 2. JPEGs, written by the system libjpeg-turbo.
"$W" -q 90            "$WORK/cmyk_inverted.pam" "$HERE/cmyk_adobe.jpg"
"$W" -q 90 -noadobe   "$WORK/cmyk_inverted.pam" "$HERE/cmyk_plain.jpg"
"$W" -q 90 -ycck      "$WORK/cmyk_inverted.pam" "$HERE/ycck_adobe.jpg"
"$W" -q 90 -s 2x2     "$WORK/grey_53x37.pgm"    "$HERE/grey_2x2.jpg"
"$W" -q 90 -s 1x2     "$WORK/grey_62x49.pgm"    "$HERE/grey_1x2.jpg"
"$W" -q 90 -s 2x2 -arith -rows 1 "$WORK/rose_77x51.ppm" "$HERE/arith_420.jpg"
"$W" -q 90 -arith     "$WORK/grey_70x45.pgm"    "$HERE/arith_grey.jpg"
"$W" -q 100 -s 1x1    "$WORK/noise_rgb.ppm"     "$HERE/noise_q100_444.jpg"
"$W" -q 100 -s 2x2    "$WORK/noise_rgb.ppm"     "$HERE/noise_q100_420.jpg"
"$W" -q 100 -s 1x1 -rst 1 "$WORK/noise_rgb.ppm" "$HERE/noise_q100_444_rst.jpg"
"$W" -q 100           "$WORK/noise_grey.pgm"    "$HERE/noise_q100_grey.jpg"

# 3. Reference decodes by Pillow, and a summary of what each file holds.
"$PY" - "$HERE" "$TESTDATA" <<'EOF'
import os, struct, sys, warnings
from PIL import Image, features
here, td = sys.argv[1], sys.argv[2]
print(f"Pillow {Image.__version__}, its libjpeg-turbo {features.version('libjpeg_turbo')}")

def markers(path):
    d = open(path, "rb").read()
    i, info = 2, []
    while i + 4 <= len(d) and d[i] == 0xFF:
        m, n = d[i + 1], struct.unpack(">H", d[i + 2:i + 4])[0]
        seg = d[i + 4:i + 2 + n]
        if m in (0xC0, 0xC1, 0xC2, 0xC9):
            comps = [f"{seg[6+3*k]}:{seg[7+3*k] >> 4}x{seg[7+3*k] & 15}" for k in range(seg[5])]
            info.append(f"SOF{m - 0xC0} {seg[6:6+3*seg[5]].hex()} ({' '.join(comps)})")
        elif m == 0xDD:
            info.append(f"DRI {struct.unpack('>H', seg[:2])[0]}")
        elif m == 0xEE and seg[:5] == b"Adobe":
            info.append(f"Adobe transform {seg[11]}")
        elif m == 0xDA:
            break
        i += 2 + n
    return ", ".join(info)

jobs = sorted((f"{here}/{f}", here) for f in os.listdir(here) if f.endswith(".jpg"))
jobs += [(f"{td}/jpeg/pil_sample_cmyk.jpg", here), (f"{td}/jpeg/testimgari.jpg", here)]
for path, outdir in jobs:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        im = Image.open(path)
        mode = im.mode
        im.load()
        ref = im.convert("RGB") if mode == "CMYK" else im
    base = os.path.splitext(os.path.basename(path))[0]
    ext = ".pgm" if ref.mode == "L" else ".ppm"
    ref.save(f"{outdir}/{base}{ext}")
    size = os.path.getsize(path)
    warn = "; ".join(str(w.message) for w in caught) or "none"
    print(f"{base}.jpg {size} B, Pillow mode {mode} {im.size}, warnings: {warn}; {markers(path)}")
EOF
