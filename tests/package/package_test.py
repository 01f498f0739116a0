#!/usr/bin/env python3
"""Checks of the installed program and of its Debian package.

  package_test.py build <cpack> <CPackConfig.cmake> <package dir>
  package_test.py install <cmake> <build dir>
  package_test.py desktop-entry <package dir>
  package_test.py appstream <package dir>
  package_test.py lintian <package dir>
  package_test.py resolve <package dir>
  package_test.py dpkg <package dir>

`build` makes the .deb that the others read. Each exits 77 (CTest's skip) when
a Debian tool it needs is missing, and 1 with the reason when a check fails.
"""

import json
import os
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SKIP = 77
APP_ID = "com.peldra.studio"
PACKAGE = "peldra-studio"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
MAINTAINER_SCRIPTS = ["preinst", "postinst", "prerm", "postrm", "config"]


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/install-deps.sh installs them)")
        sys.exit(SKIP)


def run(argv, **kw):
    """Runs argv; its output is returned, and shown with the reason when it fails."""
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise Failure(f"{shlex.join(map(str, argv))} exited {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout + r.stderr


def the_deb(package_dir):
    debs = sorted(Path(package_dir).glob(f"{PACKAGE}_*.deb"))
    if not debs:
        print(f"skipped: no {PACKAGE} package in {package_dir} (package.build was skipped)")
        sys.exit(SKIP)
    check(len(debs) == 1, f"more than one package: {debs}")
    return debs[0]


def extracted(deb, into):
    need("dpkg-deb")
    run(["dpkg-deb", "-x", deb, into])
    return Path(into)


# ---- the program, started from an installed tree ------------------------------


def http(url, method="GET", body=None, origin=None):
    """(status, body bytes) of one request to the program, never through a proxy."""
    request = urllib.request.Request(url, method=method, data=body)
    if origin:
        request.add_header("Origin", origin)
    if body is not None:
        request.add_header("Content-Type", "application/json")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=15) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def read_line(stream, timeout):
    """One line of the child's output; None when none comes in time."""
    end = time.monotonic() + timeout
    data = b""
    fd = stream.fileno()
    while b"\n" not in data:
        left = end - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return None
        chunk = os.read(fd, 4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\n", 1)[0].decode()


def start_and_check(argv, app_dir, scratch):
    """Starts the installed program in test profile with the scripted desktop,
    checks that it serves its pages and finds its Stream Deck packages, and
    closes it as a window close does."""
    shell = scratch / "shell"
    tmp = scratch / "tmp"
    for d in (shell, tmp, scratch / "home", scratch / "run"):
        d.mkdir(parents=True, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PELDRA_")}
    env.update(
        PELDRA_TEST_SHELL=str(shell),
        TMPDIR=str(tmp),
        HOME=str(scratch / "home"),
        XDG_CONFIG_HOME=str(scratch / "home" / ".config"),
        XDG_RUNTIME_DIR=str(scratch / "run"),
    )
    child = subprocess.Popen(argv + ["--test-profile"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = read_line(child.stdout, 30)
        check(line is not None, f"no start-up line from {argv}; exit {child.poll()}")
        started = json.loads(line)
        check(set(started) == {"dataRoot", "deck", "overlay", "studio"}, f"start-up line: {line}")
        check(Path(started["dataRoot"]).parent == tmp, f"data root outside the test profile's temp: {line}")

        studio = started["studio"]  # http://127.0.0.1:<port>/<studioKey>/index.html
        origin = "/".join(studio.split("/")[:3])
        studio_key = studio.split("/")[3]

        # ui/ beside the executable: the page and what it loads.
        status, page = http(studio)
        check(status == 200 and b"studio.bundle.js" in page, f"studio page: {status} {page[:200]!r}")
        for name in ("studio.bundle.js", "studio.css", "media/sfx001.mp3"):
            status, _ = http(studio.rsplit("/", 1)[0] + "/" + name)
            check(status == 200, f"{name}: HTTP {status}")
        status, _ = http(started["overlay"] + "overlay.html")
        check(status == 200, f"overlay page: HTTP {status}")

        # integrations/ beside the executable: both packages present, digests right.
        status, reply = http(f"{origin}/{studio_key}/deckStore", "POST",
                             json.dumps({"action": "status"}).encode(), origin)
        check(status == 200, f"deckStore: HTTP {status} {reply!r}")
        deck = json.loads(reply)
        check(deck.get("pluginReady") is True and deck.get("profileReady") is True,
              f"the Stream Deck packages are not found beside {app_dir}: {deck}")

        (shell / "close").touch()
        try:
            code = child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its window closed")
        check(code == 0, f"exit code {code}: {child.stderr.read().decode()}")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdout.close()
        child.stderr.close()


def desktop_entry(path):
    """The [Desktop Entry] group as a dict (untranslated and translated keys)."""
    entry, group = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line.strip("[]")
        elif group == "Desktop Entry" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key.strip()] = value.strip()
    return entry


def menu_command(root):
    """argv of the installed menu entry, resolved in the root's /usr/bin only."""
    entry = desktop_entry(root / "usr/share/applications" / f"{APP_ID}.desktop")
    argv = [a for a in shlex.split(entry["Exec"]) if not (len(a) == 2 and a[0] == "%")]
    bindir = str(root / "usr/bin")
    exe = shutil.which(argv[0], path=bindir)
    check(exe is not None, f"Exec={entry['Exec']}: {argv[0]} is not in the package's /usr/bin")
    check(shutil.which(entry["TryExec"], path=bindir) is not None, f"TryExec={entry['TryExec']} is not installed")
    return [exe] + argv[1:]


# ---- the commands ---------------------------------------------------------------


def cmd_build(cpack, config, package_dir):
    need("dpkg-shlibdeps", "dpkg-deb")
    package_dir = Path(package_dir)
    package_dir.mkdir(parents=True, exist_ok=True)
    for old in package_dir.glob(f"{PACKAGE}_*.deb"):
        old.unlink()
    started = time.monotonic()
    run([cpack, "-G", "DEB", "--config", config, "-B", package_dir])
    deb = the_deb(package_dir)
    print(f"{deb.name}: {deb.stat().st_size} bytes in {time.monotonic() - started:.1f} s")
    print(run(["dpkg-deb", "--field", deb, "Depends", "Recommends"]))


def cmd_install(cmake, build_dir):
    """cmake --install into a prefix of its own, then the program from <prefix>/bin."""
    with tempfile.TemporaryDirectory() as t:
        scratch = Path(t)
        prefix = scratch / "prefix"
        run([cmake, "--install", build_dir, "--prefix", prefix])
        app_dir = prefix / "lib" / PACKAGE
        link = prefix / "bin" / PACKAGE
        check(link.is_symlink() and not os.path.isabs(os.readlink(link)),
              f"{link} is not a relative link")
        check(link.resolve() == (app_dir / PACKAGE).resolve(), f"{link} points to {os.readlink(link)}")
        for path in [f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
                     f"share/icons/hicolor/scalable/apps/{APP_ID}.svg", f"share/man/man1/{PACKAGE}.1.gz",
                     f"share/doc/{PACKAGE}/copyright"]:
            check((prefix / path).is_file(), f"not installed: {path}")
        start_and_check([str(link)], app_dir, scratch / "run")


def png_size(path):
    head = Path(path).read_bytes()[:24]
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def cmd_desktop_entry(package_dir):
    need("desktop-file-validate")
    with tempfile.TemporaryDirectory() as t:
        root = extracted(the_deb(package_dir), t)
        desktop = root / "usr/share/applications" / f"{APP_ID}.desktop"
        out = run(["desktop-file-validate", desktop])
        check(out.strip() == "", f"desktop-file-validate:\n{out}")
        entry = desktop_entry(desktop)
        for key in ("Name", "GenericName", "Comment"):
            for lang in ("ro", "ru"):
                check(f"{key}[{lang}]" in entry, f"no {key}[{lang}] in the desktop entry")
        check(not any("x-scheme-handler" in v for v in entry.values()),
              "the program handles no URL scheme, so the entry claims none")
        # The icon it names, at every size, each PNG as large as its folder says.
        icons = root / "usr/share/icons/hicolor"
        check((icons / "scalable/apps" / f"{entry['Icon']}.svg").is_file(), "no scalable icon")
        for size in ICON_SIZES:
            png = icons / f"{size}x{size}/apps" / f"{entry['Icon']}.png"
            check(png.is_file(), f"no {size} px icon")
            check(png_size(png) == (size, size), f"{png.name} in {size}x{size} is {png_size(png)}")
        menu_command(root)


def cmd_appstream(package_dir):
    need("appstreamcli")
    with tempfile.TemporaryDirectory() as t:
        root = extracted(the_deb(package_dir), t)
        metainfo = root / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml"
        # --pedantic shows every hint; the exit code counts errors and warnings.
        print(run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo]))
        # The metainfo with the desktop entry and the icons it refers to.
        print(run(["appstreamcli", "validate-tree", "--no-net", root]))
        text = metainfo.read_text(encoding="utf-8")
        for lang in ("ro", "ru"):
            check(f'<p xml:lang="{lang}">' in text, f"no description in {lang}")
            check(f'<summary xml:lang="{lang}">' in text, f"no summary in {lang}")


def cmd_lintian(package_dir):
    need("lintian")
    deb = the_deb(package_dir)
    # No tag is suppressed. What it still says at the info level is inherent:
    # the pages' fonts and pictures live in ui/ beside the program, which looks
    # nowhere else (font-in-non-font-package, image-file-in-usr-lib), and the
    # hardening flags are dpkg-buildflags' to give (see README).
    print(run(["lintian", "--fail-on", "error,warning", "--display-info", deb]))


def cmd_resolve(package_dir):
    """apt finds everything the package depends on and recommends in Debian's
    archive for a system with nothing installed, from this machine's lists."""
    need("apt-get")
    lists = Path("/var/lib/apt/lists")
    if not any(lists.glob("*_Packages*")):
        print("skipped: no apt package lists (apt-get update)")
        sys.exit(SKIP)
    deb = the_deb(package_dir)
    with tempfile.TemporaryDirectory() as t:
        status = Path(t) / "status"
        status.write_text("")
        out = run(["apt-get", "--simulate", "--quiet",
                   "-o", f"Dir::State::status={status}", "-o", "Debug::NoLocking=true",
                   "-o", "APT::Install-Recommends=true", "install", str(deb.resolve())])
    planned = {line.split()[1] for line in out.splitlines() if line.startswith("Inst ")}
    check(PACKAGE in planned, f"apt would not install {PACKAGE}:\n{out}")
    recommends = run(["dpkg-deb", "--field", deb, "Recommends"]).strip()
    for group in recommends.split(","):
        names = [alt.split()[0] for alt in group.split("|")]
        check(any(n in planned for n in names), f"recommended {group.strip()} cannot be installed")
    print(f"apt would install {len(planned)} packages on a fresh system")


def cmd_dpkg(package_dir):
    """dpkg installs the package into a throwaway root, the menu entry starts
    the program there, and purging leaves the streamer's data folder."""
    need("dpkg", "dpkg-deb")
    if os.geteuid() != 0:
        need("fakeroot")
    deb = the_deb(package_dir)
    with tempfile.TemporaryDirectory() as t:
        scratch = Path(t)
        root = scratch / "root"
        admin = root / "var/lib/dpkg"
        for d in (admin / "info", admin / "updates"):
            d.mkdir(parents=True)
        (admin / "status").write_text("")
        dpkg = [] if os.geteuid() == 0 else ["fakeroot"]
        # The root holds no libraries, so dpkg is told to ignore the dependencies;
        # the program runs on this machine's libraries.
        dpkg += ["dpkg", f"--root={root}", "--force-depends", "--force-not-root", "--log=/dev/null"]

        control = scratch / "control"
        run(["dpkg-deb", "--control", deb, control])
        present = [s for s in MAINTAINER_SCRIPTS if (control / s).exists()]
        check(not present, f"maintainer scripts {present}: nothing may run at install or removal")

        run(dpkg + ["--install", deb])
        files = run(["dpkg-query", f"--admindir={admin}", "--listfiles", PACKAGE]).split()
        check(not [f for f in files if ".config" in f or f.startswith("/home")],
              "the package owns files in a home folder")
        start_and_check(menu_command(root), root / "usr/lib" / PACKAGE, scratch / "run")

        # A streamer's data, where the program keeps it; no package owns it.
        data = root / "home/streamer/.config/PELDRA Studio"
        (data / "media").mkdir(parents=True)
        (data / "studio.json").write_text('{"config":{},"token":"0b1e3c2a-5d4f-4a6b-8c7d-9e0f1a2b3c4d"}')
        run(dpkg + ["--purge", PACKAGE])
        left = [p for p in (root / "usr").rglob("*") if not p.is_dir()]
        check(not left, f"purge left files: {left[:5]}")
        check((data / "studio.json").is_file() and (data / "media").is_dir(), "purge touched the data folder")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = {"build": cmd_build, "install": cmd_install, "desktop-entry": cmd_desktop_entry,
               "appstream": cmd_appstream, "lintian": cmd_lintian, "resolve": cmd_resolve,
               "dpkg": cmd_dpkg}.get(sys.argv[1])
    if command is None:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        command(*sys.argv[2:])
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
