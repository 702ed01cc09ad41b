#!/usr/bin/env python3
"""The project's code-generator tool: from the player's own disc to a built game.

    tavrun_cli.py generate --project-root ROOT --config GAME.TOML --disc IMAGE
                           [--bios BIOS] --gen-marker NAME [--build-dir DIR]
                           [--json-progress]
    tavrun_cli.py ensure-toolchain --project-root ROOT [--json-progress]
    tavrun_cli.py rebuild --project-root ROOT --config GAME.TOML --build-dir DIR
                          --target TARGET --exe-basename NAME
                          [--no-pgo] [--prune-after none|build-intermediates]
                          [--disc IMAGE --force-pgo [--pgo-video]]
                          [--json-progress]

generate checks that the disc is the dump the game configuration expects,
takes its boot executable (checked against its SHA-256), translates it with
the project's code generator (tools/codegen) and leaves in <ROOT>/generated/
the executable <stem>, <stem>_dispatch.cpp and its parts for the game (the
stem is NAME without "_dispatch.cpp"), OpenBIOS_dispatch.cpp and its parts
for the BIOS (the player's BIOS when --bios is given, else the built-in one
as the build translates it). The disc reader and the code generator are the
build folder's, built only when it has none.
rebuild builds the program from them in the build folder, keeping the
previous program when the build fails, and writes the configuration the
program starts with beside it (<NAME>.game.toml). It runs a compiler on
every core (CMAKE_BUILD_PARALLEL_LEVEL sets how many), the translated code's
parts side by side, and tells as each part of the game and the BIOS is done. With --force-pgo it builds
an instrumented program first, runs it on the disc to train a profile and
builds again with that profile.

With --json-progress every line on standard output is one JSON object:
{"event":"phase","phase":...,"message":...,"pct":0.5}, {"event":"log",...},
{"event":"error","message":...} and, last, {"event":"result",...}.

Exit codes: 0 done; 3 the disc is not the expected dump; 1 any other failure
(2 for a command line that cannot be read).

Environment: TAVRUN_DISCEXE and TAVRUN_CODEGEN name the disc reader and the
code generator to use instead of the build folder's; TAVRUN_BUILD_DIR is the
build folder when --build-dir is absent; TAVRUN_PGO_FRAMES the frames the
training run plays (default 900).
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_WRONG_DUMP = 3

SDK_ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
BIOS_STEM = "OpenBIOS"
GENERATE_RECORD = "tavrun_generate.json"
NINJA_STATUS = re.compile(r"^\[(\d+)/(\d+)\]")
GAME_LIB = "tav_generated_game"
BIOS_LIB = "tav_generated_bios"
# A compiled part of the translated game or BIOS in ninja's line for it.
PART_OBJECT = re.compile(r"\b(" + GAME_LIB + "|" + BIOS_LIB + r")_part(\d+)\.cpp\.o\b")
PART_OWNERS = {GAME_LIB: "the game", BIOS_LIB: "the BIOS"}


class Failure(Exception):
    """A failure with its message for the player and the exit code."""

    def __init__(self, message, code=EXIT_FAILED):
        super().__init__(message)
        self.code = code


class Progress:
    """Progress for the host (JSON lines) or for a person (plain lines)."""

    def __init__(self, json_lines):
        self.json_lines = json_lines

    def _emit(self, record, plain):
        if self.json_lines:
            line = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
        else:
            line = plain
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def phase(self, phase, message, pct):
        self._emit({"event": "phase", "phase": phase, "message": message, "pct": round(pct, 4)},
                   f"[{int(pct * 100):3d}%] {message}")

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message):
        self._emit({"event": "error", "message": message}, f"error: {message}")

    def result(self, **values):
        self._emit(dict({"event": "result"}, **values),
                   "done: " + ", ".join(f"{k}={v}" for k, v in values.items()))


def write_atomic(path, data, mode=None):
    """Writes the bytes under a temporary name beside the target, then renames."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if mode is not None:
            os.chmod(tmp, mode)
        elif os.path.exists(path):
            os.chmod(tmp, os.stat(path).st_mode & 0o7777)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_config(path):
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except OSError as e:
        raise Failure(f"Cannot read the game configuration {path}: {e.strerror}")
    except tomllib.TOMLDecodeError as e:
        raise Failure(f"The game configuration {path} is not valid TOML: {e}")


def game_table(config):
    game = config.get("game") or config.get("program")
    if not isinstance(game, dict):
        raise Failure("The game configuration has no [game] table.")
    return game


class PartCount:
    """The compiled parts of the translated game and BIOS, from ninja's
    lines: only the parts that hold functions count (the generator leaves
    the part files a small program does not need with a comment alone)."""

    def __init__(self, build_dir):
        self.build_dir = build_dir
        self.totals = {}
        self.done = {}

    def holds_functions(self, lib, part):
        path = os.path.join(self.build_dir, "generated", lib, f"{lib}_part{part}.cpp")
        try:
            return os.path.getsize(path) > 256
        except OSError:
            return False

    def total(self, lib):
        if lib not in self.totals:
            folder = os.path.join(self.build_dir, "generated", lib)
            try:
                names = os.listdir(folder)
            except OSError:
                names = []
            parts = [m.group(1) for m in (re.fullmatch(re.escape(lib) + r"_part(\d+)\.cpp", n) for n in names) if m]
            self.totals[lib] = sum(1 for p in parts if self.holds_functions(lib, p))
        return self.totals[lib]

    def see(self, line):
        """The progress text for a finished part, or None."""
        m = PART_OBJECT.search(line)
        if not m or not self.holds_functions(m.group(1), m.group(2)):
            return None
        lib = m.group(1)
        self.done[lib] = self.done.get(lib, 0) + 1
        return f"Compiling {PART_OWNERS[lib]}: part {self.done[lib]} of {max(self.total(lib), self.done[lib])} done"


def build_jobs():
    """Compilers at once: CMAKE_BUILD_PARALLEL_LEVEL when set, else one a core."""
    given = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if given.isdigit() and int(given) > 0:
        return int(given)
    return os.cpu_count() or 1


def run_streamed(argv, progress, cwd=None, env=None, span=None, parts=None):
    """Runs a program from its argument vector (never a shell), passing its
    output on as log lines; a span (low, high, phase, message) turns ninja's
    [k/n] counters into progress between low and high, and with parts
    (a PartCount) each finished part of the translated code says so. Returns
    the exit code and the last lines of output."""
    tail = []
    shown = -1
    try:
        proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace")
    except OSError as e:
        raise Failure(f"Cannot start {argv[0]}: {e.strerror}")
    for line in proc.stdout:
        line = line.rstrip("\r\n")
        if not line:
            continue
        tail = (tail + [line])[-12:]
        m = NINJA_STATUS.match(line)
        if span and m and int(m.group(2)) > 0:
            low, high, phase, message = span
            pct = low + (high - low) * int(m.group(1)) / int(m.group(2))
            part = parts.see(line) if parts else None
            if part:
                shown = int(pct * 100)
                progress.phase(phase, part, pct)
            elif int(pct * 100) != shown:
                shown = int(pct * 100)
                progress.phase(phase, message, pct)
        progress.log(line)
    return proc.wait(), tail


def resolve_build_dir(root, given):
    if given:
        return os.path.abspath(given)
    env = os.environ.get("TAVRUN_BUILD_DIR", "")
    if env:
        return os.path.abspath(env)
    for name in ("build-release", "build", "build-ci"):
        candidate = os.path.join(root, name)
        if os.path.isdir(candidate):
            return candidate
    return os.path.join(root, "build-release")


def cmake_program():
    found = shutil.which("cmake")
    if not found:
        raise Failure("cmake was not found on the search path; install the build toolchain.")
    return found


def configure(build_dir, progress, definitions):
    """Configures (or updates) the build folder of the SDK with Ninja."""
    argv = [cmake_program(), "-S", SDK_ROOT, "-B", build_dir]
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        argv += ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DTAVRUN_TESTS=OFF"]
    argv += [f"-D{k}={v}" for k, v in definitions.items()]
    code, tail = run_streamed(argv, progress)
    if code != 0:
        raise Failure("Configuring the build failed: " + (tail[-1] if tail else f"cmake exit {code}"))


def build(build_dir, targets, progress, span):
    """Builds the targets with a compiler on every core, the translated
    code's parts side by side, and says which part is done."""
    code, tail = run_streamed([cmake_program(), "--build", build_dir, "--parallel", str(build_jobs()), "--target",
                               *targets], progress, span=span, parts=PartCount(build_dir))
    if code != 0:
        errors = [t for t in tail if "error" in t.lower() or "FAILED" in t]
        raise Failure("The build failed: " + (errors[-1] if errors else (tail[-1] if tail else f"exit {code}")))


def cache_value(build_dir, key):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split("=", 1)[1].rstrip("\n")
    except OSError:
        pass
    return None


def ensure_configured(build_dir, progress):
    """A build folder is configured once; later runs reuse it as it is."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        progress.phase("tools", "Configuring the build folder…", 0.03)
        configure(build_dir, progress, {})


def build_output(build_dir, path, target, progress, span):
    """The build's output at path, built (through its target) only when it
    is missing: a build folder that already has it is reused."""
    if not os.path.exists(path):
        ensure_configured(build_dir, progress)
        build(build_dir, [target], progress, span)
        if not os.path.exists(path):
            raise Failure(f"The build made no {path}.")
    return path


def tool_program(variable, build_dir, relative, target, progress):
    """A project tool: the program the variable names, else the build's."""
    given = os.environ.get(variable, "")
    if given:
        if not os.access(given, os.X_OK):
            raise Failure(f"{variable} names no program: {given}")
        return given
    return build_output(build_dir, os.path.join(build_dir, relative), target, progress,
                        (0.03, 0.08, "tools", "Building the project tools…"))


def identify(reader, disc, extract=None):
    argv = [reader, "--disc", disc] + (["--extract", extract] if extract else [])
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure(f"The disc reader could not run: {e}")
    try:
        record = json.loads(done.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        raise Failure("The disc reader gave no answer: " + done.stderr.strip()[-300:])
    return record, done.returncode


def check_expected_dump(record, game, disc):
    """Exit code 3 unless the disc is one the configuration names."""
    if not record.get("ok"):
        raise Failure(f"This is not the expected disc: {record.get('error') or 'the image could not be read'}"
                      f" ({disc}).", EXIT_WRONG_DUMP)
    serials = [s.upper() for s in game.get("disc_serials") or ([game["id"]] if game.get("id") else [])]
    serial = (record.get("serial") or "").upper()
    if serials and serial not in serials:
        raise Failure(f"This is not the expected disc: its serial is {serial or 'missing'}, "
                      f"the game expects {', '.join(serials)}.", EXIT_WRONG_DUMP)
    fingerprints = [f.lower() for f in game.get("required_disc_fps") or []]
    if fingerprints and (record.get("toc_fingerprint") or "").lower() not in fingerprints:
        raise Failure("This is not the expected dump of the disc: its track layout differs from the known good "
                      "dump (a different release, or a damaged or altered image).", EXIT_WRONG_DUMP)


def translate(codegen, kind, exe, out_dir, name, parts, progress, extra=()):
    """Runs the code generator from its argument vector."""
    argv = [codegen, "--kind", kind, "--input", exe, "--out-dir", out_dir, "--name", name, "--parts", str(parts),
            "--report", os.path.join(out_dir, name + "_report.txt"), *extra]
    code, tail = run_streamed(argv, progress)
    if code != 0:
        raise Failure(f"The code generator failed on {os.path.basename(exe)}: " + (tail[-1] if tail else f"exit {code}"))


PRELUDE = re.compile(r"tav_prelude_\w+\.h")


def copy_translation(src_dir, src_name, dst_dir, dst_stem):
    """Copies a translation beside the project's sources, each file
    atomically, the dispatch file (the marker the setup looks for) last;
    parts of an earlier translation with more parts are removed first. The
    preamble header the parts include keeps its name (one a kind)."""
    names = sorted(n for n in os.listdir(src_dir) if n.startswith(src_name + "_") or PRELUDE.fullmatch(n))
    dispatch = src_name + "_dispatch.cpp"
    if dispatch not in names:
        raise Failure(f"The code generator left no {dispatch} in {src_dir}.")
    names.remove(dispatch)
    for stale in os.listdir(dst_dir):
        if re.fullmatch(re.escape(dst_stem) + r"_(part\d+\.cpp|part\d+\.opt|dispatch\.cpp)", stale):
            os.unlink(os.path.join(dst_dir, stale))
    for name in names + [dispatch]:
        with open(os.path.join(src_dir, name), "rb") as f:
            text = f.read()
        target = name if PRELUDE.fullmatch(name) else dst_stem + name[len(src_name):]
        write_atomic(os.path.join(dst_dir, target), text)


# The translation of the game as the build makes it from TAVRUN_GAME_EXE
# (generated/CMakeLists.txt, TAVRUN_GAME_PARTS): the same kind, parts and
# name give the same bytes, so the rebuild's own translation matches these
# sources.
GAME_PARTS = 64


def cmd_generate(args, progress):
    root = os.path.abspath(args.project_root)
    game = game_table(read_config(args.config))
    marker = os.path.basename(args.gen_marker)
    if not marker.endswith("_dispatch.cpp") or len(marker) == len("_dispatch.cpp"):
        raise Failure(f"The marker name {marker} does not end in _dispatch.cpp.")
    stem = marker[: -len("_dispatch.cpp")]
    if not re.fullmatch(r"[A-Za-z0-9._-]+", stem) or stem.startswith("."):
        raise Failure(f"The marker name {marker} may hold only letters, digits, '.', '_' and '-'.")
    if not os.path.isfile(args.disc):
        raise Failure(f"This is not the expected disc: {args.disc} does not exist.", EXIT_WRONG_DUMP)
    if args.bios and not os.path.isfile(args.bios):
        raise Failure(f"The BIOS file {args.bios} does not exist.")
    build_dir = resolve_build_dir(root, args.build_dir)
    generated = os.path.join(root, "generated")
    os.makedirs(generated, exist_ok=True)

    reader = tool_program("TAVRUN_DISCEXE", build_dir, os.path.join("bin", "discexe"), "tav_discexe", progress)
    progress.phase("verify", "Checking the disc…", 0.10)
    record, _ = identify(reader, args.disc)
    check_expected_dump(record, game, args.disc)
    progress.log(f"disc {record.get('serial')} boots {record.get('boot_file')} ({record.get('boot_size')} bytes)")

    codegen = tool_program("TAVRUN_CODEGEN", build_dir, os.path.join("bin", "tav_codegen"), "tav_codegen", progress)
    bios = os.path.abspath(args.bios) if args.bios else ""
    with tempfile.TemporaryDirectory(prefix=".generate-", dir=generated) as work:
        progress.phase("extract", f"Reading {record.get('boot_file')} from the disc…", 0.15)
        exe_tmp = os.path.join(work, stem)
        record, code = identify(reader, args.disc, extract=exe_tmp)
        if code != 0 or not record.get("ok"):
            raise Failure(f"The boot executable could not be taken from the disc: {record.get('error')}")
        with open(exe_tmp, "rb") as f:
            exe_bytes = f.read()
        if hashlib.sha256(exe_bytes).hexdigest() != record.get("boot_sha256"):
            raise Failure("The boot executable read from the disc does not match its checksum; read it again.")

        progress.phase("translate", "Translating the game…", 0.25)
        game_out = os.path.join(work, "game")
        os.mkdir(game_out)
        translate(codegen, "game", exe_tmp, game_out, GAME_LIB, GAME_PARTS, progress)

        progress.phase("translate", "Translating the BIOS…", 0.70)
        if bios:
            bios_out = os.path.join(work, "bios")
            os.mkdir(bios_out)
            translate(codegen, "bios", bios, bios_out, BIOS_LIB, 8, progress)
        else:
            # The built-in BIOS, as the build translates it.
            bios_out = os.path.join(build_dir, "generated", BIOS_LIB)
            build_output(build_dir, os.path.join(bios_out, BIOS_LIB + "_dispatch.cpp"),
                         os.path.join("generated", BIOS_LIB, BIOS_LIB + "_dispatch.cpp"), progress,
                         (0.70, 0.90, "translate", "Translating the BIOS…"))

        progress.phase("sources", "Writing the sources…", 0.92)
        exe = os.path.join(generated, stem)
        write_atomic(exe, exe_bytes)
        copy_translation(bios_out, BIOS_LIB, generated, BIOS_STEM)
        copy_translation(game_out, GAME_LIB, generated, stem)
    note = {"stem": stem, "boot_exe": exe, "boot_file": record.get("boot_file"),
            "boot_sha256": record.get("boot_sha256"), "serial": record.get("serial"),
            "disc": os.path.abspath(args.disc), "bios": bios, "build_dir": build_dir}
    write_atomic(os.path.join(generated, GENERATE_RECORD), (json.dumps(note, indent=2) + "\n").encode())
    progress.phase("done", "Sources generated.", 1.0)
    progress.result(toolchain_bin=pack_bin(), sources=os.path.join(generated, marker))
    return EXIT_OK


def pack_bin():
    """The bin folder of the toolchain pack in use (the one the host made
    active through VARDEK_TOOLCHAIN_DIR or TAVRUN_TOOLCHAIN_DIR), or empty
    when the build uses the system's tools."""
    cmake = shutil.which("cmake")
    if not cmake:
        return ""
    for variable in ("VARDEK_TOOLCHAIN_DIR", "TAVRUN_TOOLCHAIN_DIR"):
        pack = os.environ.get(variable, "")
        if pack and os.path.dirname(cmake) == os.path.join(pack, "bin"):
            return os.path.dirname(cmake)
    return ""


def toolchain_problems():
    """What the build needs from the search path, as a list of what is missing."""
    missing = []
    for tool in ("cmake", "ninja"):
        if not shutil.which(tool):
            missing.append(f"{tool} was not found on the search path")
    if not any(shutil.which(c) for c in ("cc", "gcc", "clang")):
        missing.append("no C compiler (cc, gcc or clang) was found on the search path")
    if not any(shutil.which(c) for c in ("c++", "g++", "clang++")):
        missing.append("no C++ compiler (c++, g++ or clang++) was found on the search path")
    cmake = shutil.which("cmake")
    if cmake:
        try:
            ok = subprocess.run([cmake, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            ok = False
        if not ok:
            missing.append("cmake does not run")
    return missing


def cmd_ensure_toolchain(args, progress):
    progress.phase("toolchain", "Checking the build toolchain…", 0.1)
    missing = toolchain_problems()
    if missing:
        raise Failure("No usable build toolchain: " + "; ".join(missing) + ".")
    progress.result(toolchain_bin=pack_bin())
    return EXIT_OK


def toml_basic_string(text):
    out = []
    for ch in text:
        if ch in "\"\\":
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\u{ord(ch):04X}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def product_config_text(config_path, exe):
    """The project's configuration with [game] exe naming the executable taken
    from the disc by its full path, so that it holds wherever the program is."""
    with open(config_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out, in_game, replaced = [], False, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            if in_game and not replaced:
                out.append("exe = " + toml_basic_string(exe))
                replaced = True
            in_game = stripped.split("]")[0].strip("[ \t") in ("game", "program")
        elif in_game and re.match(r"(exe|rom)\s*=", stripped):
            out.append("exe = " + toml_basic_string(exe))
            replaced = True
            continue
        out.append(line)
    if in_game and not replaced:
        out.append("exe = " + toml_basic_string(exe))
    text = "\n".join(out) + "\n"
    tomllib.loads(text)
    return text


def strip_pgo_flags(value):
    return " ".join(w for w in (value or "").split() if not w.startswith(("-fprofile-", "-Wno-missing-profile")))


def cmd_rebuild(args, progress):
    root = os.path.abspath(args.project_root)
    build_dir = os.path.abspath(args.build_dir)
    if not re.fullmatch(r"[A-Za-z0-9._-]+", args.target) or not re.fullmatch(r"[A-Za-z0-9._-]+", args.exe_basename):
        raise Failure("The target and the executable name may hold only letters, digits, '.', '_' and '-'.")
    record_path = os.path.join(root, "generated", GENERATE_RECORD)
    try:
        with open(record_path, encoding="utf-8") as f:
            note = json.load(f)
    except (OSError, ValueError):
        raise Failure("The game's sources have not been generated yet; run generate first.")
    exe_src = note.get("boot_exe", "")
    if not os.path.isfile(exe_src):
        raise Failure(f"The boot executable taken from the disc is missing: {exe_src}")
    read_config(args.config)
    pgo = args.force_pgo
    if pgo and not (args.disc and os.path.isfile(args.disc)):
        raise Failure("Profile training needs the disc image (--disc).")

    product = os.path.join(build_dir, args.exe_basename)
    previous = product + ".previous"
    if os.path.isfile(product):
        shutil.copy2(product, previous)
    flags = {k: strip_pgo_flags(cache_value(build_dir, k + ":STRING"))
             for k in ("CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS")}
    base = {"TAVRUN_GAME_EXE": exe_src, "TAVRUN_BIOS_ROM": note.get("bios", "")}
    try:
        if pgo:
            profile = os.path.join(build_dir, "pgo-profile")
            shutil.rmtree(profile, ignore_errors=True)
            gen = f"-fprofile-generate={profile} -fprofile-update=atomic"
            progress.phase("instrument", "Building an instrumented program…", 0.05)
            configure(build_dir, progress, dict(base, **{k: (v + " " + gen).strip() for k, v in flags.items()}))
            build(build_dir, [args.target], progress, (0.05, 0.40, "instrument", "Building an instrumented program…"))
            train(product, args.disc, progress)
            use = f"-fprofile-use={profile} -fprofile-partial-training -Wno-missing-profile"
            progress.phase("optimise", "Building with the profile…", 0.55)
            configure(build_dir, progress, dict(base, **{k: (v + " " + use).strip() for k, v in flags.items()}))
            build(build_dir, [args.target], progress, (0.55, 0.95, "optimise", "Building with the profile…"))
        else:
            progress.phase("configure", "Configuring the build…", 0.05)
            configure(build_dir, progress, dict(base, **flags))
            build(build_dir, [args.target], progress, (0.10, 0.95, "build", "Building the game…"))
        if not os.path.isfile(product):
            raise Failure(f"The build finished but left no {product}.")
    except Failure:
        if os.path.isfile(previous):
            os.replace(previous, product)
            progress.log(f"the previous program is kept: {product}")
        raise
    if os.path.exists(previous):
        os.unlink(previous)
    write_atomic(os.path.join(build_dir, args.exe_basename + ".game.toml"),
                 product_config_text(args.config, exe_src).encode())
    if args.prune_after == "build-intermediates":
        ninja = shutil.which("ninja")
        if ninja:
            run_streamed([ninja, "-C", build_dir, "-t", "cleandead"], progress)
    progress.phase("done", "Build complete.", 1.0)
    progress.result(exe=product, toolchain_bin=pack_bin())
    return EXIT_OK


def train(product, disc, progress):
    """Plays the disc with the instrumented program, headless, for a fixed
    number of frames, in a private folder (its cards and files stay there)."""
    frames = os.environ.get("TAVRUN_PGO_FRAMES", "900")
    if not frames.isdigit() or int(frames) <= 0:
        raise Failure("TAVRUN_PGO_FRAMES must be a positive number of frames.")
    progress.phase("train", f"Training the profile on the disc ({frames} frames)…", 0.45)
    with tempfile.TemporaryDirectory(prefix="tavrun-pgo-") as work:
        env = dict(os.environ, PSX_EXIT_AFTER_FRAMES=frames, PSX_HEADLESS="1")
        env.pop("PSX_EXIT_SCREENSHOT", None)
        argv = [product, "--headless", "--disc", os.path.abspath(disc), "--memcard-dir", os.path.join(work, "cards")]
        try:
            done = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=3600)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise Failure(f"The training run did not finish: {e}")
        if done.returncode != 0:
            raise Failure(f"The training run failed (exit {done.returncode}).")


def parser():
    p = argparse.ArgumentParser(prog="tavrun_cli.py", description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios")
    g.add_argument("--gen-marker", required=True)
    g.add_argument("--build-dir")
    g.add_argument("--json-progress", action="store_true")
    t = sub.add_parser("ensure-toolchain")
    t.add_argument("--project-root", required=True)
    t.add_argument("--json-progress", action="store_true")
    r = sub.add_parser("rebuild")
    r.add_argument("--project-root", required=True)
    r.add_argument("--config", required=True)
    r.add_argument("--build-dir", required=True)
    r.add_argument("--target", required=True)
    r.add_argument("--exe-basename", required=True)
    r.add_argument("--disc")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--prune-after", choices=("none", "build-intermediates"), default="none")
    r.add_argument("--json-progress", action="store_true")
    return p


def main(argv):
    args = parser().parse_args(argv)
    progress = Progress(args.json_progress)
    commands = {"generate": cmd_generate, "ensure-toolchain": cmd_ensure_toolchain, "rebuild": cmd_rebuild}
    try:
        return commands[args.command](args, progress)
    except Failure as f:
        progress.error(str(f))
        return f.code
    except OSError as e:
        progress.error(f"{e.filename or 'file'}: {e.strerror}")
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
