#!/usr/bin/env python3
"""Checks the kit's manual against the kit.

Every example program of the manual (<pre class="program" data-file="NAME.bas">, compiled with
the options of data-options, default -OI) is compiled with drevlin in a folder of its page; every
output block (<pre class="output" data-run="PROG.IMG" [data-card="CARD.IMG"]>) is compared with
what quellaro prints for that program. The VQ-Basic page must describe every keyword of the
compiler's keyword tables and every predefined system variable (each named in a <code> of a
<dt>), links between the pages must reach their targets, and no page carries a script. With a
fifth argument, the copy beside the programs must hold every page as it is.

    check_manual.py MANUAL_DIR SOURCE_ROOT DREVLIN QUELLARO [INSTALLED_DIR]
"""
import html.parser
import os
import re
import subprocess
import sys
import tempfile


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks = []      # (kind, attributes, text) of program and output blocks, in order
        self.dt_codes = set()  # texts of <code> inside <dt>
        self.ids = set()
        self.links = []
        self.scripts = 0
        self._pre = None
        self._in_dt = 0
        self._code = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "script" or any(k.startswith("on") for k in a):
            self.scripts += 1
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag == "pre" and a.get("class") in ("program", "output"):
            self._pre = [a["class"], a, ""]
        if tag == "dt":
            self._in_dt += 1
        if tag == "code" and self._in_dt:
            self._code = ""

    def handle_endtag(self, tag):
        if tag == "pre" and self._pre:
            self.blocks.append(tuple(self._pre))
            self._pre = None
        if tag == "dt":
            self._in_dt -= 1
        if tag == "code" and self._code is not None:
            self.dt_codes.add(self._code.strip())
            self._code = None

    def handle_data(self, data):
        if self._pre:
            self._pre[2] += data
        if self._code is not None:
            self._code += data


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def lines(text):
    out = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
    while out and not out[-1]:
        out.pop()
    return out


def compiler_names(root):
    """The spellings of the compiler's keyword tables and the predefined system variables."""
    with open(os.path.join(root, "compiler/front/Keywords.cpp"), encoding="utf-8") as f:
        keywords = re.findall(r'\{kw\w+, "([^"]+)"\}', f.read())
    with open(os.path.join(root, "pcode/MachineTable.cpp"), encoding="utf-8") as f:
        variables = re.findall(r'sv(?:Byte|Integer|Long), \d, "(\w+)"\}', f.read())
    if len(keywords) < 150 or len(variables) < 15:
        raise SystemExit(f"the keyword tables were not found ({len(keywords)} keywords, {len(variables)} variables)")
    return set(keywords), set(variables)


def main():
    manual, root, drevlin, quellaro = (os.path.abspath(a) for a in sys.argv[1:5])
    failures = []
    pages = {}
    for name in sorted(os.listdir(manual)):
        if name.endswith(".html"):
            page = Page()
            with open(os.path.join(manual, name), encoding="utf-8") as f:
                page.feed(f.read())
            pages[name] = page
    if "Selvman.html" not in pages:
        failures.append("the entry page Selvman.html is missing")
    if len(sys.argv) > 5:
        for name in sorted(os.listdir(manual)):
            if name.endswith((".html", ".css")):
                copy = os.path.join(sys.argv[5], name)
                if not os.path.isfile(copy) or read_bytes(copy) != read_bytes(os.path.join(manual, name)):
                    failures.append(f"{copy} is missing or differs from the manual's page")

    keywords, variables = compiler_names(root)
    described = pages["language.html"].dt_codes if "language.html" in pages else set()
    for name in sorted(keywords | variables):
        if name not in described:
            failures.append(f"language.html does not describe {name}")

    for name, page in pages.items():
        if page.scripts:
            failures.append(f"{name}: scripts are not allowed")
        for link in page.links:
            if re.match(r"[a-z]+:", link):
                continue
            target, _, anchor = link.partition("#")
            target = target or name
            if target not in pages:
                failures.append(f"{name}: link to a missing page {link}")
            elif anchor and anchor not in pages[target].ids:
                failures.append(f"{name}: link to a missing anchor {link}")

    environment = dict(os.environ)
    programs = 0
    for name, page in pages.items():
        with tempfile.TemporaryDirectory(prefix="vq-manual-") as folder:
            environment["VQ_REGISTRY_DIR"] = os.path.join(folder, "registry")
            for kind, attributes, text in page.blocks:
                if kind == "program":
                    programs += 1
                    source = attributes["data-file"]
                    with open(os.path.join(folder, source), "w", encoding="latin-1") as f:
                        f.write("\n".join(lines(text)) + "\n")
                    options = attributes.get("data-options", "-OI").split()
                    run = subprocess.run([drevlin, source] + options, cwd=folder, env=environment,
                                         capture_output=True, text=True, errors="replace", timeout=120)
                    if run.returncode != 0:
                        failures.append(f"{name}: {source} does not compile:\n{run.stdout}{run.stderr}")
                else:
                    command = [quellaro]
                    if "data-card" in attributes:
                        command.append("-C" + attributes["data-card"])
                    command.append(attributes["data-run"])
                    run = subprocess.run(command, cwd=folder, env=environment, input="",
                                         capture_output=True, text=True, errors="replace", timeout=120)
                    if lines(run.stdout) != lines(text) or run.returncode != 0:
                        failures.append(f"{name}: {attributes['data-run']} prints\n{run.stdout}{run.stderr}"
                                        f"(exit code {run.returncode}) where the manual says\n{text}")
    if programs == 0:
        failures.append("the manual holds no example program")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(pages)} pages, {programs} example programs, {len(keywords)} keywords, "
          f"{len(variables)} system variables")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
