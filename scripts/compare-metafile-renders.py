#!/usr/bin/python3
"""Renders every metafile of a folder with two builds of tamvid-cli and compares them.

    scripts/compare-metafile-renders.py BEFORE_CLI AFTER_CLI [CORPUS] [OUTDIR]

BEFORE_CLI and AFTER_CLI are tamvid-cli programs (each beside its own tamvid-draw.so);
CORPUS defaults to ../shared/corpus/metafile. Each file is decoded on the metafile route
to a PNG by both; the script prints, per file, whether the two pictures are equal, how
many pixels differ, and the time and peak memory of each run, and writes a side-by-side
montage of every changed file (before | after | reference, where the corpus has one) to
OUTDIR/montage/ so that the changes can be judged by eye. Needs Pillow (python3-pil,
Debian's own Python). Exit status 0 always: the table is for a person to read.
"""
import os
import subprocess
import sys

from PIL import Image, ImageChops

Image.MAX_IMAGE_PIXELS = None  # our own renderings, up to the route's ceiling


def render(cli, src, out):
    """Runs one decode; returns its exit status, seconds and peak memory in KiB."""
    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run(['/usr/bin/time', '-f', '%e %M', cli, 'decode', '--route', 'metafile', src, out],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=dict(os.environ, QT_QPA_PLATFORM='offscreen'), timeout=600)
    last = proc.stderr.decode(errors='replace').strip().splitlines()[-1:] or ['0 0']
    try:
        seconds, peak = float(last[0].split()[-2]), int(last[0].split()[-1])
    except (ValueError, IndexError):
        seconds, peak = 0.0, 0
    return proc.returncode, seconds, peak


def montage(paths, out):
    pictures = [Image.open(p).convert('RGB') for p in paths if p and os.path.exists(p)]
    if not pictures:
        return
    height = max(p.height for p in pictures)
    scale = min(1.0, 600 / max(1, height))
    pictures = [p.resize((max(1, int(p.width * scale)), max(1, int(p.height * scale)))) for p in pictures]
    sheet = Image.new('RGB', (sum(p.width for p in pictures) + 10 * (len(pictures) - 1),
                              max(p.height for p in pictures)), (255, 0, 255))
    x = 0
    for p in pictures:
        sheet.paste(p, (x, 0))
        x += p.width + 10
    sheet.save(out)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    before_cli, after_cli = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, '..', '..', 'shared', 'corpus', 'metafile')
    outdir = sys.argv[4] if len(sys.argv) > 4 else '/tmp/tamvid-metafile-compare'
    os.makedirs(os.path.join(outdir, 'montage'), exist_ok=True)
    names = sorted(n for n in os.listdir(corpus) if n.lower().endswith(('.emf', '.wmf')))
    changed = 0
    print(f'{"file":44} {"result":>10} {"diff px":>9} {"before s/MB":>13} {"after s/MB":>13}')
    for name in names:
        src = os.path.join(corpus, name)
        outs = [os.path.join(outdir, f'{name}.{tag}.png') for tag in ('before', 'after')]
        runs = [render(cli, src, out) for cli, out in zip((before_cli, after_cli), outs)]
        exists = [os.path.exists(o) for o in outs]
        if exists != [True, True]:
            result = 'same-fail' if exists == [False, False] and runs[0][0] == runs[1][0] else 'CHANGED'
            diff = '-'
        else:
            a, b = (Image.open(o).convert('RGB') for o in outs)
            if a.size != b.size:
                result, diff = 'SIZE', f'{a.size}->{b.size}'
            else:
                box = ImageChops.difference(a, b).getbbox()
                if box is None:
                    result, diff = 'same', '0'
                else:
                    d = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v else 0)
                    result, diff = 'CHANGED', str(sum(1 for v in d.getdata() if v))
        if result not in ('same', 'same-fail'):
            changed += 1
            # References are named after the whole file name (NAME.emf.png).
            ref = os.path.join(corpus, 'reference', name + '.png')
            if not os.path.exists(ref):
                ref = os.path.join(corpus, 'reference', os.path.splitext(name)[0] + '.png')
            montage([*outs, ref], os.path.join(outdir, 'montage', name + '.png'))
        times = [f'{r[1]:.2f}/{r[2] // 1024}' for r in runs]
        print(f'{name:44} {result:>10} {diff:>9} {times[0]:>13} {times[1]:>13}')
    print(f'{changed} of {len(names)} files render differently; montages in {outdir}/montage')
    return 0


if __name__ == '__main__':
    sys.exit(main())
