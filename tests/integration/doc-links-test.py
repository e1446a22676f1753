#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every relative link and image in README.md and docs/ leads somewhere: to a
file or folder of the source tree and, after a '#', to a heading of that page
as GitHub names it (lower case, spaces to dashes, punctuation dropped, a
repeated heading numbered -1, -2, ...). Links in code (indented blocks, fenced
blocks, `inline code`) are text, not links. A program's message that sends the
reader to a section of the README (see \"NAME\" in the README) names a heading
the README has.

    doc-links-test.py SOURCE_DIR            checks the tree
    doc-links-test.py --self-test           checks the checker on made-up pages
"""
import os
import re
import sys
import tempfile

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)


def prose_lines(text):
    """The lines outside code blocks, with inline code blanked: (number, line)."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if fenced:
            continue
        # An indented block starts after a blank line; a list item's
        # continuation (indented text right after text) is no code.
        if line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            continue
        if line.strip():
            in_indented = False
        previous_blank = not line.strip()
        yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def anchor(heading, seen):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.replace("`", "")
    slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    return slug if count == 0 else "%s-%d" % (slug, count)


def anchors_of(path, cache={}):
    if path not in cache:
        seen = {}
        names = set()
        fenced = False
        with open(path, encoding="utf-8") as page:
            for line in page.read().split("\n"):
                if re.match(r"^\s*(```|~~~)", line):
                    fenced = not fenced
                match = None if fenced else HEADING.match(line)
                if match:
                    names.add(anchor(match.group(2), seen))
        cache[path] = names
    return cache[path]


def pages(root):
    found = [os.path.join(root, "README.md")]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    return [p for p in found if os.path.isfile(p)]


def check_page(root, page):
    """The faults of one page's links, as 'file:line: what' lines."""
    faults = []
    with open(page, encoding="utf-8") as f:
        text = f.read()
    where = os.path.relpath(page, root)
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(1)
            if EXTERNAL.match(target):
                continue
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not resolved.startswith(os.path.abspath(root) + os.sep) and resolved != os.path.abspath(root):
                faults.append("%s:%d: %s leads out of the source tree" % (where, number, target))
                continue
            if not os.path.exists(resolved):
                faults.append("%s:%d: %s: no such file" % (where, number, target))
                continue
            if match.group(0).startswith("!") and not os.path.isfile(resolved):
                faults.append("%s:%d: the image %s is no file" % (where, number, target))
                continue
            if fragment:
                if not resolved.endswith(".md") or not os.path.isfile(resolved):
                    faults.append("%s:%d: %s: a heading in a file that has none" % (where, number, target))
                elif fragment not in anchors_of(resolved):
                    faults.append("%s:%d: %s: %s has no such heading" % (where, number, target,
                                                                        os.path.relpath(resolved, root)))
    return faults


README_SECTION = re.compile(r'\\"([^"\\]+)\\" in the README')


def check_messages(root):
    """The README's sections that the programs' messages name, and whether each is there."""
    faults = []
    readme = os.path.join(root, "README.md")
    headings = {re.sub(r"^#+\s*", "", line).strip()
                for line in open(readme, encoding="utf-8").read().split("\n") if HEADING.match(line)}
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    for section in README_SECTION.findall(line):
                        if section not in headings:
                            faults.append("%s:%d: the message names the README's section \"%s\", which it lacks"
                                          % (os.path.relpath(path, root), number, section))
    return faults


def check_tree(root):
    root = os.path.abspath(root)
    found = pages(root)
    faults = []
    for page in found:
        faults += check_page(root, page)
    return found, faults + check_messages(root)


def self_test():
    """The checker finds what it must on pages made for it, and nothing else."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs", "images"))
        open(os.path.join(root, "docs", "images", "a.png"), "wb").close()
        open(os.path.join(root, "LICENSE"), "w").close()
        with open(os.path.join(root, "docs", "page.md"), "w", encoding="utf-8") as f:
            f.write("# The page\n\n## \"You have insufficient permissions.\"\n\n"
                    "## Upgrades for programs: `upgrade --json`\n\n## Notes\n\n## Notes\n\n"
                    "## Raspberry Pi and other ARM machines\n")
        cases = [  # (link, fault expected)
            ("[p](docs/page.md)", False),
            ("[p](docs/page.md#you-have-insufficient-permissions)", False),
            ("[p](docs/page.md#upgrades-for-programs-upgrade---json)", False),
            ("[p](docs/page.md#notes-1)", False),
            ("[p](docs/page.md#notes-2)", True),
            ("[p](docs/page.md#raspberry-pi)", True),
            ("[p](docs/Page.md)", True),
            ("[l](LICENSE)", False),
            ("[l](LICENSE#top)", True),
            ("![a](docs/images/a.png)", False),
            ("![a](docs/images/b.png)", True),
            ("![a](docs/images)", True),
            ("[t](#the-readme)", False),
            ("[t](#no-such-heading)", True),
            ("[o](../outside.md)", True),
            ("[w](https://example.invalid/x.md)", False),
            ("`[c](missing.md)`", False),
            ("\n\n    [c](missing.md)\n", False),
            ("\n```\n[c](missing.md)\n```\n", False),
            ("- item\n    [c](missing.md)\n", True),
        ]
        failures = []
        for link, expected in cases:
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write("# The README\n\ntext " + link + "\n")
            faults = check_page(root, os.path.join(root, "README.md"))
            if bool(faults) != expected:
                failures.append("%r: expected %s, got %s" % (link, "a fault" if expected else "none", faults))
        os.makedirs(os.path.join(root, "src"))
        with open(os.path.join(root, "src", "text.cpp"), "w", encoding="utf-8") as f:
            f.write('_("put WinUSB on it (see \\"Device access on Windows\\" in the README).");\n')
        for readme, expected in [("# R\n\n### Device access on Windows\n", False), ("# R\n\n## Windows\n", True)]:
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
            faults = check_messages(root)
            if bool(faults) != expected:
                failures.append("README %r: expected %s, got %s" % (readme, "a fault" if expected else "none", faults))
        return failures


def main():
    if sys.argv[1:] == ["--self-test"]:
        failures = self_test()
        for failure in failures:
            print("FAIL: " + failure)
        if not failures:
            print("the link checker finds every broken link of its cases and nothing else")
        return 1 if failures else 0
    root = sys.argv[1]
    found, faults = check_tree(root)
    if not any(os.sep + "docs" + os.sep in p for p in found):
        print("FAIL: no README.md and no pages in docs/ below " + root)
        return 1
    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print("every relative link and image of README.md and docs/ leads to a file or heading that exists, "
              "and every README section a message names is there")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
