#!/usr/bin/env python3
"""scripts/check-includes on small trees: the arrows table of their docs/architecture.md decides."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-includes")

TABLE = """\
# Architecture

<!-- include-arrows:begin -->
| folder | may include |
|---|---|
| `tests` | every folder |
| `game` | `media`, `platform` |
| `trophy` | `media`, `platform` |
| `media` | `platform` |
| `platform/*` | nothing |
| `platform/sim` | `platform` |
<!-- include-arrows:end -->
"""

# Every file of the tree follows the table above.
GOOD = {
    "platform/frame_loop.h": "#pragma once\n#include <vector>\n",
    "platform/sim/sim.cpp": '#include "platform/frame_loop.h"\n',
    "media/picture.h": '#include "platform/frame_loop.h"\n#include "picture_detail.h"\n',
    "media/picture_detail.h": "#pragma once\n",
    "game/controller.cpp": '#include "game/controller.h"\n#include "media/picture.h"\n#include "gtest/gtest.h"\n',
    "game/controller.h": "#pragma once\n",
    "tests/game/controller_test.cpp": '#include "game/controller.h"\n#include "platform/sim/sim.cpp"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {"docs/architecture.md": table, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            return done.returncode, done.stderr

    def test_a_tree_that_follows_the_arrows_passes(self):
        code, err = self.run_check(GOOD)
        self.assertEqual((code, err), (0, ""))

    def test_one_include_without_an_arrow_fails_naming_file_line_header_and_arrow(self):
        cases = [
            ("upward", "media/picture_detail.h", '#pragma once\n#include "game/controller.h"\n',
             'media/picture_detail.h:2: includes "game/controller.h": no arrow media → game'),
            ("sibling", "trophy/trophy.cpp", '#include "media/picture.h"\n#include "game/controller.h"\n',
             'trophy/trophy.cpp:2: includes "game/controller.h": no arrow trophy → game'),
            ("implementation folder", "game/controller.cpp", '#include "platform/sim/sim.cpp"\n',
             'game/controller.cpp:1: includes "platform/sim/sim.cpp": no arrow game → platform/sim'),
            ("platform header", "platform/frame_loop.h", '#include "media/picture.h"\n',
             'platform/frame_loop.h:1: includes "media/picture.h": no arrow platform → media'),
            ("folder without a row", "towel/towel.cpp", '#include "platform/frame_loop.h"\n',
             "towel/: holds sources but no row"),
            ("implementation folder without a row", "platform/jni/jni.cpp", '#include "platform/frame_loop.h"\n',
             "platform/jni/: holds sources but no row"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                code, err = self.run_check({**GOOD, path: text})
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 2, err)  # that one problem and the summary

    def test_a_table_with_a_cycle_or_an_unknown_target_is_refused(self):
        cases = [
            ("cycle", TABLE.replace("| `media` | `platform` |", "| `media` | `game`, `platform` |"),
             "the arrows make a cycle: game → media → game"),
            ("unknown target", TABLE.replace("| `media` | `platform` |", "| `media` | `ui`, `platform` |"),
             "media → ui: ui has no row of its own"),
            ("no table", "# Architecture\n", "no table between"),
        ]
        for name, table, message in cases:
            with self.subTest(name):
                code, err = self.run_check(GOOD, table)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
