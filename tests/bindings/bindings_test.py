"""The C# and Free Pascal declarations and examples, built in a scratch
folder with Mono's and Free Pascal's compilers and run against the built
libthermpal.so.1, give C's results.

The examples' reference is examples/colour_stream.c built against the same
library: its BGRA frames, reordered to RGB here, are what the RGB24 of the
other two must be byte for byte, and its per-frame ranges on standard error
what theirs must say; a palette file refused is said in the library's own
sentence. The declarations' reference is api_check.c, which calls every
function and sets every field by its name: ApiCheck.cs and api_check.pas
must print its lines.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGUMENTS = None
HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT, FRAMES = 37, 23, 3  # an odd width: rows of RGB24 are not 4-byte multiples


def run(command, stdin=b"", env=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=120)


def scene_frames(seed):
    """Little-endian 16-bit frames: a warm blob drifting over a sloped
    background, with noise, so every range rule and the damping give
    different colours."""
    generator = random.Random(seed)
    data = bytearray()
    for number in range(FRAMES):
        for y in range(HEIGHT):
            for x in range(WIDTH):
                value = 21000 + 90 * x + 40 * y + generator.randrange(-300, 300)
                if (x - 10 - 6 * number) ** 2 + (y - 11) ** 2 < 30:
                    value += 9000 + 2000 * number
                data += value.to_bytes(2, "little")
    return bytes(data)


def bgra_to_rgb(bgra):
    rgb = bytearray(len(bgra) // 4 * 3)
    rgb[0::3] = bgra[2::4]
    rgb[1::3] = bgra[1::4]
    rgb[2::3] = bgra[0::4]
    return bytes(rgb)


class BindingsTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="thermpal-bindings-")
        # Linking finds libthermpal.so; running, only the versioned file a
        # run-time install has, so the dllmap and the Pascal unit's name are
        # what load it.
        link_dir = os.path.join(cls.scratch, "link")
        run_dir = os.path.join(cls.scratch, "run")
        os.makedirs(link_dir)
        os.makedirs(run_dir)
        library = os.path.realpath(ARGUMENTS.library)
        os.symlink(library, os.path.join(link_dir, "libthermpal.so"))
        os.symlink(library, os.path.join(run_dir, "libthermpal.so.1"))
        cls.env = dict(os.environ, LD_LIBRARY_PATH=run_dir, LANG="C.UTF-8")
        cls.env.pop("LC_ALL", None)

        examples = ARGUMENTS.examples
        csharp = os.path.join(cls.scratch, "csharp")
        os.makedirs(csharp)
        cls.csharp = [ARGUMENTS.mono, os.path.join(csharp, "ColourFrames.exe")]
        cls.build([ARGUMENTS.mcs, "-warn:4", "-warnaserror", "-out:" + cls.csharp[1],
                   os.path.join(examples, "csharp", "Thermpal.cs"),
                   os.path.join(examples, "csharp", "ColourFrames.cs")])
        shutil.copy(os.path.join(examples, "csharp", "ColourFrames.exe.config"), csharp)
        cls.csharp_api_check = [ARGUMENTS.mono, os.path.join(csharp, "ApiCheck.exe")]
        cls.build([ARGUMENTS.mcs, "-warn:4", "-warnaserror", "-out:" + cls.csharp_api_check[1],
                   os.path.join(examples, "csharp", "Thermpal.cs"),
                   os.path.join(HERE, "ApiCheck.cs")])
        shutil.copy(os.path.join(examples, "csharp", "ColourFrames.exe.config"),
                    os.path.join(csharp, "ApiCheck.exe.config"))

        pascal = os.path.join(cls.scratch, "pascal")
        os.makedirs(pascal)
        cls.pascal = [os.path.join(pascal, "colour_frames")]
        cls.build([ARGUMENTS.fpc, "-vw", "-Sew", "-FU" + pascal, "-Fl" + link_dir,
                   "-o" + cls.pascal[0], os.path.join(examples, "pascal", "colour_frames.pas")])
        cls.pascal_api_check = [os.path.join(pascal, "api_check")]
        cls.build([ARGUMENTS.fpc, "-vw", "-Sew", "-FU" + pascal, "-Fu" + os.path.join(examples, "pascal"),
                   "-Fl" + link_dir, "-o" + cls.pascal_api_check[0],
                   os.path.join(HERE, "api_check.pas")])

        generator = random.Random(22)
        cls.palette = os.path.join(cls.scratch, "palette.bin")
        with open(cls.palette, "wb") as file:
            file.write(bytes(generator.randrange(256) for _ in range(1024)))
        cls.frames = scene_frames(7)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def build(cls, command):
        result = run(command)
        if result.returncode != 0:
            raise AssertionError("%s failed:\n%s%s" % (" ".join(command), result.stdout.decode(),
                                                       result.stderr.decode()))

    def programs(self):
        return (("C#", self.csharp), ("Pascal", self.pascal))

    def test_same_bytes_and_ranges_as_c(self):
        # (rule, damping): each moves a different field of the options.
        cases = [(None, None), ("percentile=2", None), ("fixed=20000:40000", None),
                 ("histeq", None), ("plateau=3", None), ("minmax", "0.6"),
                 ("percentile=10", "0.9")]
        default_rgb = None
        for rule, damping in cases:
            extra = [word for word in (rule, damping) if word is not None]
            arguments = [self.palette, str(WIDTH), str(HEIGHT)] + extra
            c = run([ARGUMENTS.c_example] + arguments, self.frames, self.env)
            self.assertEqual(c.returncode, 0, c.stderr)
            expected = bgra_to_rgb(c.stdout)
            self.assertEqual(len(expected), FRAMES * WIDTH * HEIGHT * 3)
            if default_rgb is None:
                default_rgb = expected
            elif rule != "minmax":
                # The fixture is one where the rule matters.
                self.assertNotEqual(expected, default_rgb, rule)
            for language, program in self.programs():
                with self.subTest(language=language, rule=rule, damping=damping):
                    got = run(program + arguments, self.frames, self.env)
                    self.assertEqual(got.returncode, 0, got.stderr)
                    self.assertEqual(got.stdout, expected)
                    self.assertEqual(got.stderr.decode().splitlines(),
                                     c.stderr.decode().splitlines())

    def test_every_call_and_field_as_in_c(self):
        c = run([ARGUMENTS.api_check, self.palette], env=self.env)
        self.assertEqual(c.returncode, 0, c.stderr)
        expected = c.stdout.decode().splitlines()
        self.assertEqual(len(expected), 44)
        for language, program in (("C#", self.csharp_api_check), ("Pascal", self.pascal_api_check)):
            with self.subTest(language=language):
                got = run(program + [self.palette], env=self.env)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stdout.decode().splitlines(), expected)

    def test_documented_excerpts_are_the_files_lines(self):
        # docs/library.md quotes the declarations: each quoted line must be
        # one of the file's, so the document cannot drift from what is tested.
        with open(ARGUMENTS.document, encoding="utf-8") as file:
            document = file.read()
        for language, path in (("csharp", "csharp/Thermpal.cs"), ("pascal", "pascal/thermpal.pas")):
            with open(os.path.join(ARGUMENTS.examples, path), encoding="utf-8") as file:
                lines = {line.strip() for line in file}
            excerpts = re.findall(r"^```%s\n(.*?)^```" % language, document, re.S | re.M)
            with self.subTest(language=language):
                self.assertTrue(excerpts)
                for excerpt in excerpts:
                    for line in filter(None, (line.strip() for line in excerpt.split("\n"))):
                        self.assertTrue(line in lines, "not in %s: %s" % (path, line))

    def test_bad_palette_file_in_the_library_words(self):
        short = os.path.join(self.scratch, "shört.bin")
        with open(short, "wb") as file:
            file.write(b"12345")
        missing = os.path.join(self.scratch, "nöne.bin")
        cases = [(short, "'%s' is 5 bytes, not 1024 bytes" % short),
                 (missing, "cannot open '%s': No such file or directory" % missing)]
        for path, sentence in cases:
            for language, program in self.programs():
                with self.subTest(language=language, path=path):
                    got = run(program + [path, str(WIDTH), str(HEIGHT)], self.frames, self.env)
                    self.assertEqual(got.returncode, 1)
                    self.assertEqual(got.stdout, b"")
                    self.assertIn(sentence, got.stderr.decode())

    def test_cut_frame_and_bad_rule_refused(self):
        cut = self.frames[:-1]
        for language, program in self.programs():
            with self.subTest(language=language):
                got = run(program + [self.palette, str(WIDTH), str(HEIGHT)], cut, self.env)
                self.assertEqual(got.returncode, 2)
                self.assertEqual(len(got.stdout), (FRAMES - 1) * WIDTH * HEIGHT * 3)
                self.assertIn("frame %d is cut short" % FRAMES, got.stderr.decode())
                got = run(program + [self.palette, str(WIDTH), str(HEIGHT), "fixed=9:3"],
                          self.frames, self.env)
                self.assertEqual(got.returncode, 2)
                self.assertEqual(got.stdout, b"")
                self.assertIn("fixed=9:3", got.stderr.decode())


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("library", "c-example", "api-check", "examples", "document", "mcs", "mono",
                 "fpc"):
        parser.add_argument("--" + name, required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
