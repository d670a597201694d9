"""tools/check-links against small trees: a tree whose links all hold passes,
and each kind of broken link planted into it fails, naming where it is."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-links")

# Pages are written with {D} for the docs folder and {README} for the README
# wherever an anchor follows, so that the repository's own run of the checker
# does not take the planted mentions below for real ones.
GOOD_TREE = {
    "README.md": """# Tool

![The window]({D}/window.png)

See [the guide]({D}/guide.md), [its access rights]({D}/guide.md#access-rights),
[the second Notes]({D}/guide.md#notes-1) and [below](#the-models-usb-ids).
[A reference][ref] and [another site](https://example.org/missing.md#nowhere).

[ref]: {D}/guide.md#using-toolsrun

## The models' USB IDs

`[not a link](nowhere.md)`

```sh
echo "[not a link either](nowhere.md)"
```
""",
    "{D}/guide.md": """# Guide

## Access rights

## Notes

## Notes

## Using `tools/run`

Back to [the README](../{README}#tool).
""",
    "{D}/window.png": "",
    "src/notice.cpp": 'const char* kText = "see {D}/guide.md#access-rights or README.md, \\"Notes\\" in {D}/guide.md";\n',
    "man/tool.1": "see {D}/guide.md#access\\-rights\n",
    # A build tree copies pages and may hold anything: it is not checked.
    "build/CMakeCache.txt": "",
    "build/copy.md": "[gone]({D}/gone.md)\n",
}

# Each planted into the good tree on its own: (file, text appended, what the
# checker must report).
BROKEN = [
    ("README.md", "[x]({D}/missing.md)\n", "README.md:18: {D}/missing.md: no such file"),
    ("README.md", "[x]({D}/guide.md#nowhere)\n", "README.md:18: {D}/guide.md#nowhere: no heading"),
    ("README.md", "[x](#nowhere)\n", "README.md:18: #nowhere: no heading"),
    ("README.md", "![x]({D}/missing.png)\n", "README.md:18: {D}/missing.png: no such file"),
    ("README.md", "[x]({D}/window.png#top)\n", "README.md:18: {D}/window.png#top: an anchor"),
    ("README.md", "[ref2]: {D}/guide.md#notes-2\n", "README.md:18: {D}/guide.md#notes-2: no heading"),
    ("{D}/guide.md", "[x](README.md)\n", "{D}/guide.md:12: README.md: no such file"),
    ("src/notice.cpp", '"see {D}/guide.md#troubleshooting"\n', "src/notice.cpp:2: ../{D}/guide.md#troubleshooting: no heading"),
    ("src/notice.cpp", '"see {D}/gone.md"\n', "src/notice.cpp:2: ../{D}/gone.md: no such file"),
    ("src/notice.cpp", '"see \\"Other notes\\" in {D}/guide.md"\n', "src/notice.cpp:2: ../{D}/guide.md#other-notes: no heading"),
    ("man/tool.1", "see {README}#access\\-rights\n", "man/tool.1:2: ../{README}#access-rights: no heading"),
]


def filled(text):
    return text.replace("{D}", "docs").replace("{README}", "README.md")


class CheckLinksTest(unittest.TestCase):
    def run_checker(self, extra=None):
        with tempfile.TemporaryDirectory() as root:
            for name, text in GOOD_TREE.items():
                path = os.path.join(root, filled(name))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as file:
                    file.write(filled(text))
            if extra:
                with open(os.path.join(root, filled(extra[0])), "a", encoding="utf-8") as file:
                    file.write(filled(extra[1]))
            return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)

    def test_links_that_hold_pass(self):
        run = self.run_checker()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))

    def test_each_broken_link_fails_and_is_named(self):
        for file, text, expected in BROKEN:
            with self.subTest(file=file, text=text):
                run = self.run_checker((file, text))
                self.assertEqual(run.returncode, 1, run.stdout)
                lines = run.stdout.splitlines()
                self.assertEqual(len(lines), 1, run.stdout)
                self.assertTrue(lines[0].startswith(filled(expected)), run.stdout)

    def test_a_missing_root_is_a_usage_error(self):
        run = subprocess.run([sys.executable, CHECKER, "/nonexistent/tree"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("no such folder", run.stderr)


if __name__ == "__main__":
    unittest.main()
