#!/usr/bin/python3
"""Every command in the README's `sh` blocks is run, or checked where it cannot be.

The README's fenced `sh` blocks are read line by line (a trailing backslash
joins lines, `#` starts a comment). Each command must match a case of
COMMANDS below, which says what is done with it:

  run        run here, in order within its block (one shell a block, so an
             `export` carries to the next line), from a folder laid out as
             the project's root: `build` is this build, `examples` the
             source's examples, `photo.ras` a corpus file, `sunras` the
             built tool on PATH, and `/opt/sunras` a prefix of this test's
  install    run first, before any block (the README's install command, into
             that prefix)
  packages   an `apt-get install` line: its packages must be those of the
             scripts/deps lists the case names (nothing is installed)
  elsewhere  run by another test or by CI; the case says which, and a check
             of that claim is made where one is cheap

A command that matches no case fails the test: a command added to the README
needs a case here, so that it is run, or named with what runs it.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

PREFIX = "/opt/sunras"


def deps(source, *lists):
    packages = set()
    for name in lists:
        with open(os.path.join(source, "scripts", "deps", name + ".txt")) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    packages.add(line)
    return packages


def ci_runs(source, command):
    with open(os.path.join(source, ".ci", "run")) as f:
        return any(line.strip() == command for line in f)


# (pattern of the whole command, what to do, detail). For `packages`, the
# detail names the deps lists and the packages of them only tests need; for
# `elsewhere`, what runs it.
COMMANDS = [
    (r"sunras decode photo\.ras photo\.png", "run", None),
    (r"PYTHONPATH=build/python /usr/bin/python3 -c .*", "run", "python"),
    (r"export PKG_CONFIG_PATH=/opt/sunras/lib/pkgconfig", "run", None),
    (r"cc -std=c99 examples/embed_c99/embed\.c -o embed \$\(pkg-config --cflags --libs sunras\) "
     r"-Wl,-rpath,/opt/sunras/lib", "run", None),
    (r"\./embed photo\.ras", "run", None),
    (r"QT_PLUGIN_PATH=build/qt/qt5/plugins /usr/bin/python3 -c .*", "run", None),
    (r"vipsthumbnail -s 128 photo\.ras -o thumbnail\.png", "elsewhere",
     "the test vips_test_corpus (vipsthumbnail of corpus files, with the built module)"),
    (r"OIIO_LIBRARY_PATH=build/oiio/plugins oiiotool photo\.ras -o photo\.tif", "run", None),
    # After the install command: the installed package, by the folder the
    # README names (checked against the build's install folder).
    (r"PYTHONPATH=/opt/sunras/lib/python3\.\d+/dist-packages /usr/bin/python3 -c .*", "run",
     "python-install"),
    (r"cmake --install build --prefix /opt/sunras", "install", None),
    (r"apt-get install g\+\+ cmake make pkg-config binutils libpng-dev libcli11-dev nlohmann-json3-dev",
     "packages", (("build", "tool"), ())),
    # python.txt also lists what only its tests need.
    (r"apt-get install python3-dev python3-numpy pybind11-dev", "packages",
     (("python",), ("python3-pytest", "python3-hypothesis"))),
    (r"/usr/bin/python3 -m venv --system-site-packages /tmp/v", "elsewhere",
     "the test python_pip_install (tests/python/pip_install.sh, into a venv of its own)"),
    (r"/tmp/v/bin/pip install \.", "elsewhere",
     "the test python_pip_install (from a copy of the tree, then the Python tests against it)"),
    (r"sudo cmake --install build --prefix /usr", "elsewhere",
     "the test gdk_pixbuf_install_into_usr (staged under DESTDIR; "
     "gdk_pixbuf_test_desktop checks where the files land)"),
    (r"sudo /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2\.0/gdk-pixbuf-query-loaders --update-cache",
     "elsewhere", "the test gdk_pixbuf_test_desktop (over the staged module folder, into a cache "
     "of its own through GDK_PIXBUF_MODULEDIR and GDK_PIXBUF_MODULE_FILE)"),
    (r"sudo update-mime-database /usr/share/mime", "elsewhere",
     "the test gdk_pixbuf_test_desktop (on a MIME folder of its own holding the staged package)"),
    (r"gdk-pixbuf-thumbnailer -s 128 photo\.ras thumbnail\.png", "elsewhere",
     "the test gdk_pixbuf_test_desktop (with a loaders cache of the built loader)"),
    (r"apt-get build-dep \./", "elsewhere",
     "scripts/test-packages (dpkg-checkbuilddeps on a copy of the tree, before its build)"),
    (r"dpkg-buildpackage -us -uc -b", "elsewhere",
     "scripts/test-packages (on a copy of the tree, with DEB_BUILD_OPTIONS=nocheck)"),
    (r"apt-get install \.\./libsunras-filter0_\*\.deb \.\./sunras_\*\.deb \.\./sunras-gdk-pixbuf_\*\.deb",
     "elsewhere", "scripts/test-packages (apt-get install of every package it built, then a "
     "thumbnail, gio, PyQt, Python, man and pkg-config as a user uses them, and the purge)"),
    (r"scripts/demo", "elsewhere", "the test readme_demo (scripts/demo into a build folder of its own)"),
    (r"scripts/test", "elsewhere", "CI (.ci/run)"),
    (r"cmake -S \. -B build -DSUNRAS_BUILD_TESTS=OFF", "elsewhere",
     "the test readme_demo (scripts/demo configures a build without tests)"),
    (r"cmake --build build -j4", "elsewhere", "the test readme_demo (scripts/demo builds its folder)"),
    (r"dask-scheduler", "elsewhere",
     "the test example_dask_convert (a dask-scheduler process on loopback, two dask-worker "
     "processes given its address, and the script given the same address)"),
    (r"dask-worker tcp://HOST:8786 --nworkers 8 --nthreads 1", "elsewhere",
     "the test example_dask_convert (dask-worker ADDRESS --nworkers 2 --nthreads 1)"),
    (r"examples/dask_convert\.py --scheduler tcp://HOST:8786 -o \S+ \S+", "elsewhere",
     "the test example_dask_convert (the script given the scheduler's address; its PNGs against "
     "sunras decode's)"),
    (r"web/serve", "elsewhere",
     "scripts/test-web (web/build, which web/serve runs, and the browser test serving web/)"),
]


def readme_blocks(path):
    """[(line number, [commands])] of the README's sh blocks."""
    blocks, commands, inside, pending = [], [], False, ""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if stripped.startswith("```"):
                if inside:
                    blocks.append((start, commands))
                    inside = False
                elif stripped == "```sh":
                    inside, start, commands = True, number, []
                continue
            if not inside:
                continue
            text = pending + stripped
            if text.endswith("\\"):
                pending = text[:-1] + " "
                continue
            pending = ""
            text = re.sub(r"(^|\s)#.*$", "", text).strip()
            if text:
                commands.append(text)
    return blocks


def classify(command):
    for pattern, action, detail in COMMANDS:
        if re.fullmatch(pattern, command):
            return action, detail
    return None, None


class Place:
    """The folder laid out as the project's root, and the substitutions."""

    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.root = os.path.join(self.work, "root")
        self.prefix = os.path.join(self.work, "prefix")
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(self.root)
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(args.build), os.path.join(self.root, "build"))
        os.symlink(os.path.join(args.source, "examples"), os.path.join(self.root, "examples"))
        os.symlink(os.path.join(args.corpus, "sunrast-samples", "lena-8bit-rle.sun"),
                   os.path.join(self.root, "photo.ras"))
        os.symlink(os.path.abspath(args.sunras), os.path.join(bin_dir, "sunras"))
        self.env = dict(os.environ)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        self.env.pop("LD_LIBRARY_PATH", None)
        self.libdir = args.libdir

    def script(self, command):
        # The README's prefix, and its library folder where the build puts
        # libraries elsewhere (lib64, lib/<triplet>); the Python package's
        # folder is the interpreter's, whatever the library folder.
        command = command.replace(PREFIX + "/lib/python", self.prefix + "/lib/python")
        command = command.replace(PREFIX + "/lib/", self.prefix + "/" + self.libdir + "/")
        command = re.sub(re.escape(PREFIX) + r"/lib\b", self.prefix + "/" + self.libdir, command)
        return command.replace(PREFIX, self.prefix)

    def run(self, commands):
        text = "set -eu\n" + "".join("echo '$ '%s\n%s\n" % (shlex.quote(c), self.script(c)) for c in commands)
        result = subprocess.run(["bash", "-c", text], cwd=self.root, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return result.returncode, result.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the project's root")
    parser.add_argument("--build", required=True, help="this build folder")
    parser.add_argument("--sunras", required=True, help="the built tool")
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--libdir", default="lib", help="CMAKE_INSTALL_LIBDIR")
    parser.add_argument("--python", type=int, default=1, help="0 when the build has no Python package")
    parser.add_argument("--python-dir", default="", help="the package's folder under the prefix")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    readme = os.path.join(args.source, "README.md")
    failures = 0

    def fail(text):
        nonlocal failures
        failures += 1
        print("FAIL: " + text)

    blocks = readme_blocks(readme)
    if not blocks:
        fail("no sh blocks in %s" % readme)
    plan = []
    for line, commands in blocks:
        runs = []
        for command in commands:
            action, detail = classify(command)
            if action is None:
                fail("README.md, the block at line %d: `%s` is run by no test; add a case to COMMANDS in %s "
                     "that runs it or names what does" % (line, command, os.path.relpath(__file__, args.source)))
            elif action == "packages":
                lists, test_only = detail
                listed = deps(args.source, *lists) - set(test_only)
                named = set(shlex.split(command)[2:])
                if named != listed:
                    fail("`%s` differs from scripts/deps/{%s}.txt: missing %s, not listed %s" % (
                        command, ",".join(lists), sorted(listed - named), sorted(named - listed)))
                else:
                    print("packages: `%s` = scripts/deps/{%s}.txt" % (command, ",".join(lists)))
            elif action == "elsewhere":
                if command == "scripts/test" and not ci_runs(args.source, command):
                    fail("`scripts/test`: .ci/run does not run it")
                print("elsewhere: `%s`: run by %s" % (command, detail))
            elif detail in ("python", "python-install") and not args.python:
                print("skipped: `%s` (this build has no Python package)" % command)
            elif detail == "python-install" and PREFIX + "/" + args.python_dir + " " not in command + " ":
                fail("`%s` names another folder than the build installs the package into (%s/%s)" % (
                    command, PREFIX, args.python_dir))
            else:
                runs.append((action, command))
        plan.append((line, runs))

    place = Place(args)
    installs = [command for _, runs in plan for action, command in runs if action == "install"]
    for line, runs in [(0, [("install", c) for c in installs])] + plan:
        commands = [command for action, command in runs if action == ("install" if line == 0 else "run")]
        if not commands:
            continue
        status, output = place.run(commands)
        print(output.rstrip())
        if status != 0:
            fail("the README's %s exited with %d" % ("install command" if line == 0 else
                                                    "block at line %d" % line, status))
        else:
            print("ran: %s" % ("the install command" if line == 0 else "the block at line %d" % line))
    if failures:
        print("%d failures" % failures)
        return 1
    print("every command of README.md is run or checked: pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
