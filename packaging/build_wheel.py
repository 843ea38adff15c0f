#!/usr/bin/env python3
"""Builds the thermpal Python wheel around a built library, offline.

    build_wheel.py --source-dir DIR --library FILE --version V
                   [--platform TAG] --out-dir DIR

Copies DIR/python to a scratch folder, puts the library in its thermpal/
package (as libthermpal.so.1, or thermpal.dll for a win_* platform), and
runs `pip wheel --no-build-isolation --no-index --no-deps` with the
interpreter running this script, which must see setuptools and wheel
(Debian: python3-setuptools, python3-wheel, python3-pip). Prints the
wheel's path.

The same inputs give the same wheel, byte for byte: every file gets a fixed
mode, and the entries the time of the commit (SOURCE_DATE_EPOCH, as for the
release ZIP).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_zip import release_time  # noqa: E402


def copy_sources(source, destination):
    """The package's sources alone (no caches, no earlier builds), each
    with mode 0644 so that the packer's umask makes no difference."""
    for root, folders, files in os.walk(source):
        folders[:] = sorted(f for f in folders
                            if f not in ("__pycache__", "build", "dist")
                            and not f.endswith(".egg-info"))
        target = os.path.join(destination, os.path.relpath(root, source))
        os.makedirs(target, exist_ok=True)
        for name in sorted(files):
            if name.endswith(".pyc"):
                continue
            shutil.copyfile(os.path.join(root, name), os.path.join(target, name))
            os.chmod(os.path.join(target, name), 0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--platform", default="")
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    windows = args.platform.startswith("win")
    library_name = "thermpal.dll" if windows else "libthermpal.so.1"
    os.makedirs(args.out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="thermpal-wheel-") as scratch:
        tree = os.path.join(scratch, "python")
        copy_sources(os.path.join(args.source_dir, "python"), tree)
        library = os.path.join(tree, "thermpal", library_name)
        shutil.copyfile(args.library, library)
        os.chmod(library, 0o755)
        built = os.path.join(scratch, "dist")
        environment = dict(os.environ, THERMPAL_VERSION=args.version,
                           SOURCE_DATE_EPOCH=str(release_time(args.source_dir)),
                           PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                           PYTHONDONTWRITEBYTECODE="1")
        if args.platform:
            environment["THERMPAL_WHEEL_PLATFORM"] = args.platform
        completed = subprocess.run(
            [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index",
             "--no-deps", "--quiet", "--wheel-dir", built, tree],
            cwd=scratch, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
        if completed.returncode != 0:
            print(completed.stdout, file=sys.stderr)
            print("build_wheel.py: pip wheel failed", file=sys.stderr)
            return 1
        wheels = os.listdir(built)
        if len(wheels) != 1:
            print(f"build_wheel.py: pip made {wheels}, not one wheel", file=sys.stderr)
            return 1
        destination = os.path.join(args.out_dir, wheels[0])
        shutil.copyfile(os.path.join(built, wheels[0]), destination + ".tmp")
        os.replace(destination + ".tmp", destination)
    print(destination)
    return 0


if __name__ == "__main__":
    sys.exit(main())
