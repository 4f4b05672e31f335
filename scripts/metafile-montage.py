#!/usr/bin/python3
"""Puts our rendering of each corpus metafile beside the corpus's reference rendering.

    scripts/metafile-montage.py CLI OUTDIR [CORPUS] [NAME...]

CLI is a tamvid-cli program (beside its tamvid-draw.so); CORPUS defaults to
../shared/corpus/metafile. Every *.emf and *.wmf of CORPUS (or only the NAMEs given) is
decoded on the metafile route (`tamvid-cli decode --route metafile FILE OUT.png`) and
written to OUTDIR/NAME.png as one picture: ours on the left, the reference rendering
(CORPUS/reference/NAME.png) on the right, each labelled, the file name as the title;
pictures larger than 800 pixels are shown shrunk to fit 800 x 800. A file without a
reference, or that we cannot render, says so in its label. Needs ImageMagick's
`montage` (Debian package imagemagick). A developer's tool, not a test: exit status 0
unless the arguments are wrong.
"""
import os
import subprocess
import sys
import tempfile


def reference_of(corpus, name):
    for candidate in (name + '.png', os.path.splitext(name)[0] + '.png'):
        path = os.path.join(corpus, 'reference', candidate)
        if os.path.isfile(path):
            return path
    return None


def render(cli, src, out):
    proc = subprocess.run([cli, 'decode', '--route', 'metafile', src, out], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=dict(os.environ, QT_QPA_PLATFORM='offscreen'), timeout=600)
    if proc.returncode != 0 or not os.path.isfile(out):
        return proc.stderr.decode(errors='replace').strip() or 'exit status %d' % proc.returncode
    return None


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    cli, outdir = os.path.abspath(argv[1]), argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = argv[3] if len(argv) > 3 else os.path.join(here, '..', '..', 'shared', 'corpus', 'metafile')
    names = argv[4:] or sorted(n for n in os.listdir(corpus) if n.lower().endswith(('.emf', '.wmf')))
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            ours = os.path.join(work, name + '.png')
            error = render(cli, os.path.join(corpus, name), ours)
            ref = reference_of(corpus, name)
            args = ['montage', '-title', name, '-pointsize', '14', '-background', '#d0d0d0']
            if error:
                args += ['-label', 'ours: ' + error[:80], 'xc:white[200x100]']
            else:
                args += ['-label', 'ours', ours]
            if ref:
                args += ['-label', 'reference', ref]
            else:
                args += ['-label', 'no reference', 'xc:white[200x100]']
            # Written beside the target under a name of its own, then renamed over it:
            # never a partial picture.
            target = os.path.join(outdir, name + '.png')
            fd, partial = tempfile.mkstemp(dir=outdir, prefix='.partial-', suffix='.png')
            os.close(fd)
            args += ['-geometry', '800x800>+6+6', '-tile', '2x1', partial]
            proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if proc.returncode != 0:
                os.remove(partial)
                print('%s: montage failed: %s' % (name, proc.stderr.decode(errors='replace').strip()))
                continue
            os.replace(partial, target)
            print('%s -> %s%s' % (name, target, '' if ref else ' (no reference)'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
