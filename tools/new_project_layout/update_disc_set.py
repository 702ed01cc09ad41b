#!/usr/bin/env python3
"""Records the discs of a multi-disc game in its configuration.

    update_disc_set.py --game-toml GAME.TOML DISC1 DISC2 ...

Writes `discs = ["DISC1", "DISC2", ...]` into the [game] table of GAME.TOML,
in place of an earlier `discs` list (one line or several), and leaves every
other line as it was. The file is replaced atomically and keeps its
permissions; the result is read back before it replaces the file.

Each disc must be an existing file. Its path is written as given, made
absolute; a path holding a double quote, a backslash or a control character
is refused, since readers of this list take the text between two double
quotes as it stands.

Exit code 0 when every disc was recorded; 1 when nothing was written.
"""

import argparse
import os
import sys
import tempfile
import tomllib


def fail(message):
    sys.stderr.write(f"update_disc_set: {message}\n")
    return 1


def list_end(lines, start, col):
    """The line and column just past the ']' closing the list opened on
    lines[start] at col: strings (double quotes) and '#' comments are skipped."""
    depth, in_string = 0, False
    i, j = start, col
    while i < len(lines):
        line = lines[i]
        while j < len(line):
            c = line[j]
            if in_string:
                if c == "\\":
                    j += 1
                elif c == '"':
                    in_string = False
            elif c == '"':
                in_string = True
            elif c == "#":
                break
            elif c == "[":
                depth += 1
            elif c == "]":
                depth -= 1
                if depth == 0:
                    return i, j + 1
            j += 1
        i, j, in_string = i + 1, 0, False
    return None


def rewrite(text, discs):
    lines = text.split("\n")
    entry = "discs = [" + ", ".join('"' + d + '"' for d in discs) + "]"
    game_at, in_game = None, False
    for i, line in enumerate(lines):
        s = line.strip()
        if s.startswith("["):
            in_game = s.split("]")[0].strip("[ \t") == "game" and not s.startswith("[[")
            if in_game:
                game_at = i
            continue
        if in_game and s.startswith("discs"):
            rest = s[len("discs"):].lstrip(" \t")
            if not rest.startswith("="):
                continue
            open_col = line.index("=") + 1
            while open_col < len(line) and line[open_col] in " \t":
                open_col += 1
            end = list_end(lines, i, open_col) if line[open_col:open_col + 1] == "[" else None
            if end is None:
                raise ValueError("the existing discs entry is not a closed list")
            last, col = end
            indent = line[: len(line) - len(line.lstrip(" \t"))]
            lines[i:last + 1] = [indent + entry + lines[last][col:]]
            return "\n".join(lines)
    if game_at is None:
        raise ValueError("it has no [game] table")
    lines.insert(game_at + 1, entry)
    return "\n".join(lines)


def main(argv):
    p = argparse.ArgumentParser(prog="update_disc_set.py")
    p.add_argument("--game-toml", required=True)
    p.add_argument("discs", nargs="+")
    args = p.parse_args(argv)

    discs = []
    for d in args.discs:
        if not os.path.isfile(d):
            return fail(f"{d}: no such disc image")
        full = os.path.abspath(d)
        if any(c in full for c in '"\\') or any(ord(c) < 0x20 or ord(c) == 0x7F for c in full):
            return fail(f"{d}: a disc path may not hold a double quote, a backslash or a control character")
        discs.append(full)
    path = args.game_toml
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        tomllib.loads(text)
        new_text = rewrite(text, discs)
        parsed = tomllib.loads(new_text)
    except OSError as e:
        return fail(f"{path}: {e.strerror}")
    except (tomllib.TOMLDecodeError, ValueError) as e:
        return fail(f"{path}: cannot record the discs: {e}")
    if parsed.get("game", {}).get("discs") != discs:
        return fail(f"{path}: the discs did not read back as written")

    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(new_text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, os.stat(path).st_mode & 0o7777)
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        return fail(f"{path}: {e.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
