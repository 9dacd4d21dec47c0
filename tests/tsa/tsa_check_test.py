#!/usr/bin/env python3
"""scripts/tsa-check over small source trees: each fixture, put where the case puts it, fails for its own
reason or passes. Every tree also holds fixtures/right.cpp, the same locks taken right, which must pass.

Usage: tsa_check_test.py SOURCE_DIR CLANG_CHECKS_RSP
"""

import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(sys.argv[1]).resolve()
RSP = Path(sys.argv[2]).resolve()
FIXTURES = Path(__file__).resolve().parent / "fixtures"
RIGHT = "libs/demo/src/right.cpp"

# fixture, where it goes in the tree, whether the check passes, a text its output must hold
CASES = [
    ("unguarded_write.cpp", "libs/demo/src/unguarded_write.cpp", False,
     "unguarded_write.cpp:10:20: error: writing variable 'count_' requires holding mutex 'mutex_' exclusively"),
    ("plain_mutex.cpp", "libs/demo/src/plain_mutex.cpp", False,
     "libs/demo/src/plain_mutex.cpp:13: std::mutex outside libs/sync"),
    ("plain_mutex.cpp", "libs/demo/src/plain_mutex.cpp", False,
     "libs/demo/src/plain_mutex.cpp:7: std::lock_guard outside libs/sync"),
    ("plain_mutex.cpp", "service/src/plain_mutex.hpp", False, "service/src/plain_mutex.hpp:13: std::mutex"),
    ("plain_mutex.cpp", "tools/demo/plain_mutex.cpp", False, "tools/demo/plain_mutex.cpp:13: std::mutex"),
    ("plain_mutex.cpp", "libs/demo/tests/plain_mutex.cpp", True, "0 plain locks"),
    ("plain_mutex.cpp", "libs/testkit/src/plain_mutex.cpp", True, "0 plain locks"),
    ("plain_mutex.cpp", "libs/sync/include/kavrel/sync/plain_mutex.hpp", True, "0 plain locks"),
    ("right.cpp", RIGHT, True, "0 failed; 0 plain locks"),
]


def run_check(fixture, place):
    with tempfile.TemporaryDirectory(prefix="tsa-check-") as work:
        root = Path(work) / "source"
        build = Path(work) / "build"
        build.mkdir()
        for name, where in ((fixture, place), ("right.cpp", RIGHT)):
            (root / where).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(FIXTURES / name, root / where)
        entries = [{"directory": str(build), "file": str(path),
                    "arguments": ["c++", "-std=c++23", f"-I{SOURCE_DIR}/libs/sync/include", "-c", str(path)]}
                   for path in sorted(root.rglob("*.cpp"))]
        (build / "compile_commands.json").write_text(json.dumps(entries))
        shutil.copyfile(RSP, build / "clang-checks.rsp")
        return subprocess.run([SOURCE_DIR / "scripts" / "tsa-check", build, "--jobs", "2", "--source-root", root],
                              capture_output=True, text=True)


class TsaCheck(unittest.TestCase):
    def test_cases(self):
        for fixture, place, passes, text in CASES:
            with self.subTest(fixture=fixture, place=place):
                run = run_check(fixture, place)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, 0 if passes else 1, output)
                self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
