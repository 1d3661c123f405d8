#!/usr/bin/env python3
"""Writes a text corpus of English-like lines for the benchmarks.

The text is made from a fixed seed, so every run and every machine gets the
same bytes: sentences of common words drawn with a Zipf-like skew, a few names
and numbers, laid out as wrapped prose (most lines), short lines of speech and
the odd long unwrapped paragraph (up to 1023 bytes, the longest line the
stream carries). No line is empty and none holds a NUL byte.

usage: make_corpus.py [--bytes N] [--seed S] [OUTPUT]   (default: stdout)
"""

import argparse
import random
import sys

WORDS = """
the of and to a in that is was he for it with as his on be at by i this had not
are but from or have an they which one you were her all she there would their
we him been has when who will more no if out so said what up its about into
than them can only other new some could time these two may then do first any
my now such like our over man me even most made after also did many before must
through back years where much your way well down should because each just those
people how too little state good very make world still own see men work long
get here between both life being under never day same another know while last
might us great old year off come since against go came right used take three
house without again place around however home small found thought went say part
once general high upon school every does got united left number course war
until always away something fact though water less public put think almost hand
enough far took head yet government system better set told nothing night end
why called didn find look going asked later knew point next city give group
toward young days let room president side social given present several order
national possible rather second face per among form important often things
looked early white case john become large big need four within felt along
children saw best church ever least power development light thing seemed family
interest want members mind country area others done turned although open god
service problem certain kind different thus began door help means sense whole
matter perhaps itself york times law human line above name example action
company hands local show whether five history gave today either act feet across
taken past quite anything having seen death experience body word half really
week field car words already information tell college shall money period held
keep sure free real seems behind cannot miss political air question making
office brought whose special heard major problems ago became federal moment
study available known result street economic boy position reason change south
board individual job society areas west close turn love community true court
force full seem am front wife future age voice center woman control common
policy necessary following sometimes six land table themselves months further
evidence son class training value hard short chapter river morning letter
garden window quiet slowly evening answer paper summer winter road village
story together question father mother stood walked smiled small dark
""".split()

NAMES = """Anna Thomas Margaret Henry Clara Edward Lucy Walter Helen Arthur
Rose Samuel Alice George Martha Robert""".split()

def zipf_weights(n, s=1.05):
    return [1.0 / (rank + 2.7) ** s for rank in range(n)]

class Writer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.weights = zipf_weights(len(WORDS))

    def word(self):
        r = self.rng.random()
        if r < 0.02:
            return self.rng.choice(NAMES)
        if r < 0.025:
            return str(self.rng.randint(2, 1999))
        return self.rng.choices(WORDS, self.weights)[0]

    def sentence(self):
        count = self.rng.randint(4, 22)
        words = [self.word() for _ in range(count)]
        words[0] = words[0][:1].upper() + words[0][1:]
        for i in range(2, count - 1):
            if self.rng.random() < 0.07:
                words[i] += ","
        end = self.rng.choices([".", "?", "!", ";"], [85, 8, 4, 3])[0]
        return " ".join(words) + end

    def paragraph(self, sentences):
        return " ".join(self.sentence() for _ in range(sentences))

    def wrapped(self, text, width):
        line = ""
        for w in text.split(" "):
            if line and len(line) + 1 + len(w) > width:
                yield line
                line = w
            else:
                line = line + " " + w if line else w
        if line:
            yield line

    def lines(self):
        kind = self.rng.random()
        if kind < 0.6:      # prose wrapped at a typical width
            yield from self.wrapped(self.paragraph(self.rng.randint(2, 8)), self.rng.randint(60, 79))
        elif kind < 0.9:    # a few short lines of speech
            for _ in range(self.rng.randint(1, 4)):
                yield '"' + self.sentence() + '"'
        else:               # one long unwrapped paragraph
            text = self.paragraph(self.rng.randint(3, 12))
            while len(text) > 1023:
                text = text[:text.rindex(" ", 0, 1023)]
            yield text

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=1 << 20, help="stop once this many bytes are written")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    writer = Writer(args.seed)
    out = open(args.output, "w", encoding="ascii", newline="\n") if args.output else sys.stdout
    written = 0
    with out:
        while written < args.bytes:
            for line in writer.lines():
                out.write(line + "\n")
                written += len(line) + 1

if __name__ == "__main__":
    main()
