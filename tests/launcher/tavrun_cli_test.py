#!/usr/bin/env python3
"""The project's code-generator tool on the demo disc (cue/bin and CHD), on
discs that are not the expected dump, and its rebuild and disc-set steps.

Run by ctest with TAVRUN_SOURCE_DIR and TAVRUN_BINARY_DIR; generate reuses
the build folder's disc reader, code generator and built-in BIOS
translation, rebuild runs against a stand-in cmake."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib
import unittest

SRC = os.environ["TAVRUN_SOURCE_DIR"]
BIN = os.environ["TAVRUN_BINARY_DIR"]
CLI = os.path.join(SRC, "tools", "tavrun_cli.py")
RECORDER = os.path.join(SRC, "tools", "new_project_layout", "update_disc_set.py")
DEMO_CUE = os.path.join(BIN, "demo", "demo.cue")
DEMO_EXE = os.path.join(BIN, "guest", "demo", "demo.exe")
MARKER = "TAVR_000.01_dispatch.cpp"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(args, env=None):
    done = subprocess.run([sys.executable, CLI, *args], capture_output=True, text=True, env=env, timeout=600)
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    return done.returncode, lines, done


class Project(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="clitest-", dir=BIN)
        self.config = os.path.join(self.root, "game.toml")
        shutil.copy(os.path.join(SRC, "tools", "demo_project", "game.toml"), self.config)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def generate(self, disc, config=None):
        return run(["generate", "--project-root", self.root, "--config", config or self.config, "--disc", disc,
                    "--gen-marker", MARKER, "--build-dir", BIN, "--json-progress"])


class Generate(Project):
    def check_generated(self, code, lines, done):
        self.assertEqual(code, 0, done.stdout[-2000:] + done.stderr[-2000:])
        # Every line is a progress record; the phases only move forward and
        # the result comes last.
        events = [l["event"] for l in lines]
        self.assertEqual(events[-1], "result")
        pcts = [l["pct"] for l in lines if l["event"] == "phase"]
        self.assertEqual(pcts, sorted(pcts))
        self.assertEqual(pcts[-1], 1.0)
        gen = os.path.join(self.root, "generated")
        # The boot executable taken from the disc is the demo's own.
        self.assertEqual(sha256(os.path.join(gen, "TAVR_000.01")), sha256(DEMO_EXE))
        self.assertTrue(os.path.isfile(os.path.join(gen, MARKER)))
        self.assertTrue(os.path.isfile(os.path.join(gen, "TAVR_000.01_part7.cpp")))
        # The preamble the parts include, under its own name beside them.
        for header in ("tav_prelude_game.h", "tav_prelude_bios.h"):
            self.assertTrue(os.path.isfile(os.path.join(gen, header)), header)
        with open(os.path.join(gen, "TAVR_000.01_part0.cpp")) as f:
            self.assertIn('#include "tav_prelude_game.h"', f.read())
        with open(os.path.join(gen, "OpenBIOS_dispatch.cpp")) as f:
            self.assertIn("OpenBIOS_psx_bios_backend", f.read())
        self.assertTrue(os.path.isfile(os.path.join(gen, "OpenBIOS_part0.cpp")))
        with open(os.path.join(gen, "tavrun_generate.json")) as f:
            note = json.load(f)
        self.assertEqual(note["serial"], "TAVR-00001")
        self.assertEqual(note["boot_sha256"], sha256(DEMO_EXE))
        # Nothing of the work folder is left behind.
        self.assertEqual([n for n in os.listdir(gen) if n.startswith(".")], [])
        return gen

    def test_cue_sheet(self):
        self.check_generated(*self.generate(DEMO_CUE))

    def test_chd_of_the_same_disc(self):
        chdman = shutil.which("chdman")
        if not chdman:
            self.skipTest("chdman is not installed")
        chd = os.path.join(self.root, "demo.chd")
        subprocess.run([chdman, "createcd", "-i", DEMO_CUE, "-o", chd], check=True, capture_output=True, timeout=300)
        gen = self.check_generated(*self.generate(chd))
        # The same translation as from the cue sheet.
        first = sha256(os.path.join(gen, MARKER))
        shutil.rmtree(gen)
        self.check_generated(*self.generate(DEMO_CUE))
        self.assertEqual(sha256(os.path.join(gen, MARKER)), first)


class WrongDump(Project):
    def expect_refused(self, code, lines, done):
        self.assertEqual(code, 3, done.stdout + done.stderr)
        self.assertEqual(lines[-1]["event"], "error")
        self.assertTrue(lines[-1]["message"].startswith("This is not the expected"), lines[-1])
        self.assertFalse(os.path.exists(os.path.join(self.root, "generated", MARKER)))

    def test_other_serial(self):
        other = os.path.join(self.root, "other.toml")
        with open(self.config) as f:
            text = f.read().replace('disc_serials = ["TAVR-00001", "TAVR-00002"]', 'disc_serials = ["SLUS-99999"]')
        with open(other, "w") as f:
            f.write(text)
        self.expect_refused(*self.generate(DEMO_CUE, other))

    def test_not_a_disc(self):
        junk = os.path.join(self.root, "junk.bin")
        with open(junk, "wb") as f:
            f.write(os.urandom(4096))
        self.expect_refused(*self.generate(junk))

    def test_missing_disc(self):
        self.expect_refused(*self.generate(os.path.join(self.root, "absent.cue")))

    def test_other_track_layout(self):
        other = os.path.join(self.root, "other.toml")
        with open(self.config) as f:
            text = f.read().replace("[game]\n", '[game]\nrequired_disc_fps = ["' + "0" * 64 + '"]\n')
        with open(other, "w") as f:
            f.write(text)
        self.expect_refused(*self.generate(DEMO_CUE, other))


FAKE_CMAKE = """#!/bin/sh
# A stand-in cmake: configure writes the cache, --build writes the product
# (FAKE_BUILD_FAIL makes it fail), --version answers. Every call is logged
# one argument a line to FAKE_CMAKE_LOG, and the product logs its own.
if [ -n "$FAKE_CMAKE_LOG" ]; then printf '%s\\n' "$@" '--' >> "$FAKE_CMAKE_LOG"; fi
case "$1" in
  --version) echo "cmake version 3.25.1"; exit 0 ;;
  --build)
    if [ -n "$FAKE_BUILD_FAIL" ]; then printf 'half\n' > "$2/tavrun"; echo "error: the build broke"; exit 1; fi
    if [ -n "$FAKE_PARTS" ]; then
      # The game's translation in three part files, the last one empty, as
      # the generator leaves a part a small game does not need; then
      # ninja's lines as each object is done.
      g="$2/generated/tav_generated_game"; mkdir -p "$g"
      for p in 0 1; do head -c 4096 /dev/zero | tr '\\0' 'x' > "$g/tav_generated_game_part$p.cpp"; done
      echo '// This part holds no functions.' > "$g/tav_generated_game_part2.cpp"
      n=0
      for p in 1 2 0; do
        n=$((n + 1))
        echo "[$n/9] Building CXX object generated/CMakeFiles/tav_generated_game.dir/tav_generated_game/tav_generated_game_part$p.cpp.o"
      done
      echo "[9/9] Linking CXX executable tavrun"
    fi
    printf '#!/bin/sh\\nprintf "%%s\\\\n" "$@" > "$FAKE_PRODUCT_LOG"\\n' > "$2/tavrun"; chmod +x "$2/tavrun"; exit 0 ;;
esac
while [ $# -gt 0 ]; do
  if [ "$1" = "-B" ]; then mkdir -p "$2"; : > "$2/CMakeCache.txt"; fi
  shift
done
exit 0
"""


class Rebuild(Project):
    def setUp(self):
        super().setUp()
        tools = os.path.join(self.root, "fakebin")
        os.mkdir(tools)
        with open(os.path.join(tools, "cmake"), "w") as f:
            f.write(FAKE_CMAKE)
        os.chmod(os.path.join(tools, "cmake"), 0o755)
        self.env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"])
        self.build = os.path.join(self.root, "build")
        os.makedirs(self.build)
        gen = os.path.join(self.root, "generated")
        os.makedirs(gen)
        self.exe = os.path.join(gen, "TAVR_000.01")
        shutil.copy(DEMO_EXE, self.exe)
        with open(os.path.join(gen, "tavrun_generate.json"), "w") as f:
            json.dump({"boot_exe": self.exe, "bios": ""}, f)

    def rebuild(self, env):
        return run(["rebuild", "--project-root", self.root, "--config", self.config, "--build-dir", self.build,
                    "--target", "tavrun", "--exe-basename", "tavrun", "--no-pgo", "--json-progress"], env)

    def test_success_writes_the_program_configuration(self):
        code, lines, done = self.rebuild(self.env)
        self.assertEqual(code, 0, done.stdout + done.stderr)
        self.assertEqual(lines[-1]["event"], "result")
        with open(os.path.join(self.build, "tavrun.game.toml"), "rb") as f:
            config = tomllib.load(f)
        self.assertEqual(config["game"]["exe"], self.exe)
        self.assertEqual(config["game"]["id"], "TAVR-00001")

    def test_parts_build_side_by_side_and_report_as_they_finish(self):
        log = os.path.join(self.root, "cmake.log")
        code, lines, done = self.rebuild(dict(self.env, FAKE_CMAKE_LOG=log, FAKE_PARTS="1",
                                              CMAKE_BUILD_PARALLEL_LEVEL="3"))
        self.assertEqual(code, 0, done.stdout + done.stderr)
        with open(log) as f:
            builds = [c.splitlines() for c in f.read().split("--\n") if c.startswith("--build\n")]
        self.assertEqual(len(builds), 1)
        self.assertEqual(builds[0][builds[0].index("--parallel") + 1], "3")
        # Only the parts that hold functions count, in the order they end.
        parts = [l["message"] for l in lines if l["event"] == "phase" and "part" in l["message"]]
        self.assertEqual(parts, ["Compiling the game: part 1 of 2 done", "Compiling the game: part 2 of 2 done"])
        # The setup wizard's rebuild script runs the tool without JSON in a
        # terminal: the player reads the same parts there, as they end,
        # between ninja's own lines (ninja's [k/9] is 10% + 85% k/9).
        done = subprocess.run([sys.executable, CLI, "rebuild", "--project-root", self.root, "--config", self.config,
                               "--build-dir", self.build, "--target", "tavrun", "--exe-basename", "tavrun",
                               "--no-pgo"], capture_output=True, text=True, timeout=600,
                              env=dict(self.env, FAKE_PARTS="1"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shown = [l for l in done.stdout.splitlines() if "Compiling the game" in l]
        self.assertEqual(shown, ["[ 19%] Compiling the game: part 1 of 2 done",
                                 "[ 38%] Compiling the game: part 2 of 2 done"])
        # Without a level given, a compiler a core.
        os.unlink(log)
        env = dict(self.env, FAKE_CMAKE_LOG=log)
        env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
        self.assertEqual(self.rebuild(env)[0], 0)
        with open(log) as f:
            builds = [c.splitlines() for c in f.read().split("--\n") if c.startswith("--build\n")]
        self.assertEqual(builds[0][builds[0].index("--parallel") + 1], str(os.cpu_count()))

    def test_failure_keeps_the_previous_program(self):
        product = os.path.join(self.build, "tavrun")
        with open(product, "w") as f:
            f.write("previous program\n")
        code, lines, done = self.rebuild(dict(self.env, FAKE_BUILD_FAIL="1"))
        self.assertEqual(code, 1)
        self.assertEqual(lines[-1]["event"], "error")
        self.assertIn("error: the build broke", lines[-1]["message"])
        with open(product) as f:
            self.assertEqual(f.read(), "previous program\n")
        self.assertFalse(os.path.exists(product + ".previous"))

    def test_profile_guided_build_trains_on_the_disc(self):
        log, product_log = os.path.join(self.root, "cmake.log"), os.path.join(self.root, "product.log")
        env = dict(self.env, FAKE_CMAKE_LOG=log, FAKE_PRODUCT_LOG=product_log, TAVRUN_PGO_FRAMES="30")
        code, lines, done = run(["rebuild", "--project-root", self.root, "--config", self.config, "--build-dir",
                                 self.build, "--target", "tavrun", "--exe-basename", "tavrun", "--disc", DEMO_CUE,
                                 "--force-pgo", "--pgo-video", "--json-progress"], env)
        self.assertEqual(code, 0, done.stdout + done.stderr)
        with open(log) as f:
            calls = f.read().split("--\n")
        configures = [c for c in calls if "-S\n" in c]
        self.assertEqual(len(configures), 2)
        self.assertIn("-fprofile-generate=", configures[0])
        self.assertIn("-fprofile-use=", configures[1])
        self.assertNotIn("-fprofile-generate=", configures[1])
        with open(product_log) as f:
            args = f.read().splitlines()
        self.assertEqual(args[:3], ["--headless", "--disc", os.path.abspath(DEMO_CUE)])
        self.assertIn("--memcard-dir", args)

    def test_without_generated_sources(self):
        os.unlink(os.path.join(self.root, "generated", "tavrun_generate.json"))
        code, lines, _ = self.rebuild(self.env)
        self.assertEqual(code, 1)
        self.assertIn("have not been generated yet", lines[-1]["message"])


class Toolchain(unittest.TestCase):
    def test_ensure_toolchain(self):
        code, lines, done = run(["ensure-toolchain", "--project-root", SRC, "--json-progress"])
        self.assertEqual(code, 0, done.stdout)
        code, lines, _ = run(["ensure-toolchain", "--project-root", SRC, "--json-progress"],
                             dict(os.environ, PATH="/nonexistent"))
        self.assertEqual(code, 1)
        self.assertIn("cmake was not found on the search path", lines[-1]["message"])


class DiscSet(Project):
    def test_records_and_replaces_the_list(self):
        with open(self.config) as f:
            text = f.read().replace("[game]\n", '[game]\ndiscs = ["old1.cue",\n  "old2.cue"]\n')
        with open(self.config, "w") as f:
            f.write(text)
        discs = []
        for n in (1, 2):
            d = os.path.join(self.root, f"disc {n}.cue")
            open(d, "w").close()
            discs.append(d)
        done = subprocess.run([sys.executable, RECORDER, "--game-toml", self.config, *discs], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.config, "rb") as f:
            self.assertEqual(tomllib.load(f)["game"]["discs"], discs)
        bad = os.path.join(self.root, 'q"uote.cue')
        open(bad, "w").close()
        done = subprocess.run([sys.executable, RECORDER, "--game-toml", self.config, bad], capture_output=True)
        self.assertEqual(done.returncode, 1)
        with open(self.config, "rb") as f:
            self.assertEqual(tomllib.load(f)["game"]["discs"], discs)


if __name__ == "__main__":
    unittest.main(verbosity=2)
