#!/usr/bin/python3
"""Runs every code block of README.md and docs/*.md as a reader would.

Each fenced block whose language is one that runs (sh, c, cpp, python,
cmake, csharp, pascal, and Windows' bat, cmd, powershell) carries a note on the line before it, saying how it
is tried:

    <!-- doc-test: KIND [name=value ...] -->

KIND is one of
  sh           run with bash -eu, in the document's scratch folder (or, with
               in=tree, at the root of a fresh copy of the sources, shared
               by every document in order: README.md first); setup="..."
               runs first what the text before the block asks for;
               status=N: the status the text says it ends with (0)
  c            a whole C program, compiled as C99 and as C++17 under
               -Wall -Wextra -Werror against the installed library, then run
               (as=c: as C alone); file=NAME saves it for a later block
  c-excerpt    lines of C compiled and run inside frames/<frame=NAME>.c,
               at its line /* excerpt */ (their #include lines at its
               line /* includes */)
  python       a whole Python program, run with a fresh virtual environment
               that has the wheel installed
  python-excerpt  lines of Python run inside frames/<frame=NAME>.py, at its
               line # excerpt
  file         saved as file=NAME in the scratch folder, for a later block
  skip         not run here; why=... says why (read in the report)
Blocks of other languages (text, console output) are not run. An indented
code block, or a block of a language that runs without a note, fails the
test: nothing in the documents goes untried by accident.

In the scratch folder, before a document's first block: the simulated
camera's palette as official_palette_live.bin (and samples/ when the
sources have it); PATH starts with the install's bin/, PKG_CONFIG_PATH
and CMAKE_PREFIX_PATH name the install, and the blocks' /usr/local is the
install's prefix (a reader's default prefix, here a temporary one); an
apt-get install line is checked (each package installed), not run. HOME
is a folder of the run's own. Run as root, as CI is, a block's sudo is
left out (Debian's root has no sudo).

    doc_blocks.py --source DIR --build DIR --sim-sdk DIR [--only FILE] [--list]

Prints one line per block and ends with 'N passed, N failed'.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

NOTE = re.compile(r"^<!--\s*doc-test:\s*(\S+)(.*?)-->\s*$")
FENCE = re.compile(r"^(\s*)```\s*([A-Za-z0-9+#-]*)\s*$")
RUNNABLE = {"sh", "bash", "shell", "c", "cpp", "c++", "python", "cmake", "csharp", "pascal",
            "bat", "cmd", "powershell"}
KINDS = {"sh", "c", "c-excerpt", "python", "python-excerpt", "file", "skip"}
PYTHON = "/usr/bin/python3"
FRAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames")


class Block:
    def __init__(self, document, line, language, text, kind, options):
        self.document = document
        self.line = line
        self.language = language
        self.text = text
        self.kind = kind
        self.options = options

    def where(self):
        return f"{self.document}:{self.line}"


def parse_options(text):
    options = {}
    for match in re.finditer(r'(\w+)=(?:"([^"]*)"|(\S+))', text):
        options[match.group(1)] = match.group(2) if match.group(2) is not None else match.group(3)
    return options


def read_blocks(source, document, problems):
    """The document's fenced blocks; problems gets each block that can't be
    tried as it stands."""
    lines = open(os.path.join(source, document), encoding="utf-8").read().split("\n")
    blocks = []
    index = 0
    previous_blank = True
    in_list = False
    while index < len(lines):
        line = lines[index]
        fence = FENCE.match(line)
        if fence:
            indent, language = fence.group(1), fence.group(2).lower()
            end = index + 1
            while end < len(lines) and not lines[end].strip().startswith("```"):
                end += 1
            body = [text[len(indent):] if text.startswith(indent) else text
                    for text in lines[index + 1:end]]
            note = NOTE.match(lines[index - 1].strip()) if index > 0 else None
            kind, options = (note.group(1), parse_options(note.group(2))) if note else (None, {})
            where = f"{document}:{index + 1}"
            if kind is None and language in RUNNABLE:
                problems.append(f"{where}: a {language} block with no doc-test note")
            elif kind is not None and kind not in KINDS:
                problems.append(f"{where}: unknown doc-test kind '{kind}'")
            elif kind == "skip" and not options.get("why"):
                problems.append(f"{where}: a skipped block must say why")
            elif kind is not None:
                blocks.append(Block(document, index + 1, language, "\n".join(body) + "\n",
                                    kind, options))
            index = end + 1
            previous_blank = False
            continue
        stripped = line.strip()
        if re.match(r"^([-*+]|\d+\.)\s", stripped) and not line.startswith("    "):
            in_list = True
        elif stripped and not line.startswith(" "):
            in_list = False
        if line.startswith("    ") and stripped and previous_blank and not in_list:
            problems.append(f"{document}:{index + 1}: an indented code block; fence it "
                            "with its language and a doc-test note")
            while index < len(lines) and (lines[index].startswith("    ") or
                                          not lines[index].strip()):
                index += 1
            previous_blank = True
            continue
        previous_blank = not stripped
        index += 1
    return blocks


def documents(source):
    names = ["README.md"]
    names += sorted(os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs"))
                    if name.endswith(".md"))
    return names


def run(command, cwd, env, timeout=1800, shell_input=None):
    result = subprocess.run(command, cwd=cwd, env=env, input=shell_input, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return result.returncode, result.stdout


class Context:
    """The install, the venv and the folders the blocks run in."""

    def __init__(self, source, build, sim_sdk, work):
        self.source = source
        self.build = build
        self.sim_sdk = sim_sdk
        self.work = work
        self.palette = None
        self.prefix = os.path.join(work, "prefix")
        self.tree = None
        self.venv = None

    def install(self):
        status, output = run(["cmake", "--install", self.build, "--prefix", self.prefix],
                             cwd=self.work, env=os.environ.copy())
        if status != 0:
            raise SystemExit(f"doc_blocks.py: cmake --install failed:\n{output}")

    def simulated_palette(self):
        """The palette the probe saves against the simulated camera, as a
        reader of the demo has it."""
        if self.palette is None:
            folder = os.path.join(self.work, "probe")
            os.makedirs(folder)
            shutil.copy(os.path.join(self.build, "bin", "palette-probe"), folder)
            for name in os.listdir(self.sim_sdk):
                if name.endswith(".dll"):
                    shutil.copy(os.path.join(self.sim_sdk, name), folder)
            status, output = run(["./palette-probe"], cwd=folder, env=os.environ.copy())
            self.palette = os.path.join(folder, "official_palette_live.bin")
            if status != 0 or not os.path.isfile(self.palette):
                raise SystemExit(f"doc_blocks.py: the probe saved no palette:\n{output}")
        return self.palette

    def fresh_tree(self):
        """A copy of the sources as git holds them, and no build: as a
        reader's clone is."""
        if self.tree is None:
            self.tree = os.path.join(self.work, "tree")
            listed = subprocess.run(["git", "-C", self.source, "ls-files", "-z"], check=True,
                                    stdout=subprocess.PIPE).stdout.decode().split("\0")
            for name in filter(None, listed):
                target = os.path.join(self.tree, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(os.path.join(self.source, name), target, follow_symlinks=False)
            # The shared data sits beside a clone, as in CI.
            shared = os.path.join(os.path.dirname(self.source), "shared")
            if os.path.isdir(shared):
                os.symlink(shared, os.path.join(self.work, "shared"))
        return self.tree

    def python(self):
        if self.venv is None:
            self.venv = os.path.join(self.work, "venv")
            wheels = [name for name in os.listdir(os.path.join(self.build, "python"))
                      if name.endswith(".whl")]
            if not wheels:
                raise SystemExit("doc_blocks.py: the build made no wheel")
            for command in ([PYTHON, "-m", "venv", "--system-site-packages", self.venv],
                            [os.path.join(self.venv, "bin", "pip"), "install", "--quiet",
                             "--no-index", os.path.join(self.build, "python", wheels[0])]):
                status, output = run(command, cwd=self.work, env=os.environ.copy())
                if status != 0:
                    raise SystemExit(f"doc_blocks.py: {' '.join(command)} failed:\n{output}")
        return os.path.join(self.venv, "bin", "python")

    def environment(self):
        env = os.environ.copy()
        env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + env["PATH"]
        env["PKG_CONFIG_PATH"] = os.path.join(self.prefix, "lib", "pkgconfig")
        env["CMAKE_PREFIX_PATH"] = self.prefix
        env.pop("LD_LIBRARY_PATH", None)
        env.pop("THERMPAL_LIBRARY", None)
        env["HOME"] = self.home()
        return env

    def home(self):
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        return home

    def scratch(self, document):
        folder = os.path.join(self.work, "scratch", document.replace("/", "_"))
        if not os.path.isdir(folder):
            os.makedirs(folder)
            shutil.copy(self.simulated_palette(), folder)
            samples = os.path.join(self.source, "samples")
            if os.path.isdir(samples):
                shutil.copytree(samples, os.path.join(folder, "samples"))
        return folder


# A block's apt-get install line is checked, not run: every package it
# names must be one of Debian's and installed (scripts/install-deps installs
# them), so that a misspelt or missing name fails here.
PACKAGE_CHECK = r"""
apt_get_install_checked() {
  local package
  for package in "$@"; do
    [[ "$package" == -* ]] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      { echo "apt-get install: $package is not an installed Debian package"; return 1; }
  done
}
"""


def localised(text, context):
    text = text.replace("/usr/local", context.prefix)
    text = re.sub(r"\b(sudo )?apt-get install\b", "apt_get_install_checked", text)
    if os.geteuid() == 0:
        text = re.sub(r"\bsudo ", "", text)
    return text


def compile_and_run(context, folder, source_text, name, languages):
    env = context.environment()
    flags = ["-Wall", "-Wextra", "-Werror", f"-I{os.path.join(context.prefix, 'include')}"]
    libraries = [f"-L{os.path.join(context.prefix, 'lib')}", "-lthermpal",
                 f"-Wl,-rpath,{os.path.join(context.prefix, 'lib')}"]
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(source_text)
    outputs = []
    for language in languages:
        program = os.path.join(folder, f"{os.path.splitext(name)[0]}-{language}")
        compiler = (["cc", "-std=c99", "-x", "c"] if language == "c"
                    else ["c++", "-std=c++17", "-x", "c++"])
        status, output = run(compiler + flags + [path, "-x", "none", "-o", program] + libraries,
                             cwd=folder, env=env)
        if status != 0:
            return False, f"compiling as {language}:\n{output}"
        status, output = run([program], cwd=folder, env=env)
        if status != 0:
            return False, f"running the {language} build (status {status}):\n{output}"
        outputs.append(output)
    return True, "".join(outputs)


def read_frame(block, suffix, marker):
    """The frame an excerpt runs in, and why it can't when it has no marker."""
    name = block.options["frame"]
    frame = open(os.path.join(FRAMES, name + suffix), encoding="utf-8").read()
    return frame, None if marker in frame else f"frame {name} has no {marker.strip()} line"


def try_block(block, context):
    folder = context.scratch(block.document)
    if block.kind == "skip":
        return True, "skipped: " + block.options["why"]
    if block.kind == "file":
        with open(os.path.join(folder, block.options["file"]), "w", encoding="utf-8") as file:
            file.write(localised(block.text, context))
        return True, "saved as " + block.options["file"]
    if block.kind == "sh":
        in_tree = block.options.get("in") == "tree"
        cwd = context.fresh_tree() if in_tree else folder
        # A fresh clone has nothing installed: its blocks see the system alone.
        env = dict(os.environ, HOME=context.home()) if in_tree else context.environment()
        # setup="...": what the text before the block tells the reader to
        # do first, run before it.
        script = block.options.get("setup", "") + "\n" + block.text
        script = PACKAGE_CHECK + localised(script, context)
        status, output = run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd, env=env)
        expected = int(block.options.get("status", "0"))
        if status != expected:
            return False, f"exit status {status}, not {expected}:\n{output}"
        return True, ""
    setup = block.options.get("setup")
    if setup:
        setup = PACKAGE_CHECK + localised(setup, context)
        status, output = run(["bash", "-euo", "pipefail", "-c", setup], cwd=folder,
                             env=context.environment())
        if status != 0:
            return False, f"its setup failed:\n{output}"
    if block.kind in ("c", "c-excerpt"):
        text = block.text
        if block.kind == "c-excerpt":
            # An excerpt's #include lines go where the frame's own are.
            lines = text.split("\n")
            includes = "\n".join(line for line in lines if line.startswith("#include"))
            body = "\n".join(line for line in lines if not line.startswith("#include"))
            frame, error = read_frame(block, ".c", "/* excerpt */")
            if error:
                return False, error
            text = frame.replace("/* includes */", includes).replace("/* excerpt */", body)
        languages = ["c"] if block.options.get("as") == "c" else ["c", "c++"]
        name = block.options.get("file", f"block-{block.line}.c")
        return compile_and_run(context, folder, text, name, languages)
    if block.kind in ("python", "python-excerpt"):
        text = block.text
        if block.kind == "python-excerpt":
            frame, error = read_frame(block, ".py", "# excerpt\n")
            if error:
                return False, error
            text = frame.replace("# excerpt\n", text)
        name = block.options.get("file", f"block-{block.line}.py")
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        status, output = run([context.python(), path], cwd=folder, env=context.environment())
        return status == 0, output if status != 0 else ""
    return False, f"unknown kind {block.kind}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--sim-sdk", required=True)
    parser.add_argument("--only", help="one document, e.g. docs/library.md (after the "
                        "README's blocks in the fresh copy of the sources, which it builds on)")
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    source = os.path.abspath(options.source)
    build = os.path.abspath(options.build)
    problems = []
    blocks = []
    for document in documents(source):
        found = read_blocks(source, document, problems if not options.only or
                            document == options.only else [])
        if options.only and document != options.only:
            # The fresh copy of the sources is the README's: its demo comes first.
            found = [block for block in found if document == "README.md" and
                     block.kind == "sh" and block.options.get("in") == "tree"]
        blocks += found
    if options.list:
        for block in blocks:
            print(f"{block.where()}: {block.kind} {block.options}")
    for problem in problems:
        print(f"FAIL {problem}")
    if options.list:
        return 1 if problems else 0
    passed = 0
    failed = len(problems)
    with tempfile.TemporaryDirectory(prefix="doc-blocks-") as work:
        context = Context(source, build, os.path.abspath(options.sim_sdk), work)
        context.install()
        for block in blocks:
            try:
                ok, output = try_block(block, context)
            except subprocess.TimeoutExpired:
                ok, output = False, "timed out"
            if ok:
                passed += 1
                print(f"ok   {block.where()} {block.kind}"
                      + (f" ({output})" if block.kind in ("skip", "file") else ""))
            else:
                failed += 1
                print(f"FAIL {block.where()} {block.kind}\n" +
                      "\n".join("     " + line for line in output.rstrip().split("\n")))
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
