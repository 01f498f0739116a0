#!/usr/bin/env python3
"""Builds the two Stream Deck install packages and the digest header.

    build_packages.py build --source DIR --plugin-js FILE --rsvg PROGRAM
                            --stage DIR --out DIR --header FILE
    build_packages.py pack TREE ARCHIVE

`build` stages the plugin folder (manifest, bundled code, rendered icons) and
the profile tree, packs each into its archive in --out and writes a C++ header
holding their SHA-256 digests. `pack` zips one staged tree; the tests use it to
show that packing the same tree again gives the same bytes.

The archives are reproducible: entries sorted by name, one fixed timestamp,
fixed Unix permissions, no extra fields, the same compression for every file.
Everything that goes in is generated from actions.json and the SVG sources, so
two builds of the same sources give byte-identical packages.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import uuid
import zipfile
from pathlib import Path

PLUGIN_ARCHIVE = "com.peldra.studio.streamDeckPlugin"
PROFILE_ARCHIVE = "PELDRA-MK2.streamDeckProfile"
# The program refuses larger packages; fail the build rather than ship one.
MAX_PACKAGE_BYTES = 524288

# Zip's DOS time cannot go below 1980; any fixed value serves.
FIXED_TIME = (2024, 1, 1, 0, 0, 0)
FILE_MODE = 0o100644
DIR_MODE = 0o040755

# Action ids inside the profile are stable: derived from the key they sit on.
ID_NAMESPACE = uuid.UUID("0b6f3f7e-8f1d-4c0e-a2a5-6d9c3e1b7f20")

# Icon sizes the Stream Deck app asks for (1x and @2x).
ACTION_ICON = 20
CATEGORY_ICON = 28
KEY_IMAGE = 72
PLUGIN_ICON = 256

KEY_BACKGROUND = "#161922"


def dump_json(value):
    return (json.dumps(value, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def render(rsvg, svg, png, size):
    png.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([rsvg, "--width", str(size), "--height", str(size), "--format", "png",
                    "--output", str(png), str(svg)], check=True)


def render_pair(rsvg, svg, base, size):
    render(rsvg, svg, base.with_name(base.name + ".png"), size)
    render(rsvg, svg, base.with_name(base.name + "@2x.png"), size * 2)


def key_svg(glyph_svg, color):
    """A key image: the white glyph in the action's colour on a dark key."""
    inner = re.search(r"<svg[^>]*>(.*)</svg>", glyph_svg, re.S).group(1)
    inner = inner.replace("#fff", color)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="144" height="144" viewBox="0 0 144 144">\n'
            f'<rect width="144" height="144" fill="{KEY_BACKGROUND}"/>\n'
            f'<g transform="translate(36 16) scale(1.5)">{inner}</g>\n'
            "</svg>\n")


def plugin_manifest(table):
    p = table["plugin"]
    actions = []
    for a in table["actions"]:
        actions.append({
            "Controllers": ["Keypad"],
            "Icon": f"imgs/actions/{a['suffix']}",
            "Name": a["name"],
            "States": [{"Image": f"imgs/keys/{a['suffix']}", "TitleAlignment": "bottom", "FontSize": 12}],
            "SupportedInMultiActions": True,
            "Tooltip": a["name"],
            "UUID": f"{p['uuid']}.{a['suffix']}",
        })
    return {
        "$schema": "https://schemas.elgato.com/streamdeck/plugins/manifest.json",
        "Actions": actions,
        "Author": p["author"],
        "Category": p["name"],
        "CategoryIcon": "imgs/category",
        "CodePath": "bin/plugin.js",
        "Description": p["description"],
        "Icon": "imgs/plugin",
        "Name": p["name"],
        "Nodejs": {"Version": "24"},
        "OS": [{"Platform": "windows", "MinimumVersion": "10"}, {"Platform": "mac", "MinimumVersion": "13"}],
        "SDKVersion": 3,
        "Software": {"MinimumVersion": "7.1"},
        "UUID": p["uuid"],
        "Version": p["version"],
    }


def stage_plugin(table, source, plugin_js, rsvg, stage):
    root = stage / "plugin"
    if root.exists():
        shutil.rmtree(root)
    folder = root / f"{table['plugin']['uuid']}.sdPlugin"
    write(folder / "manifest.json", dump_json(plugin_manifest(table)))
    write(folder / "bin" / "plugin.js", Path(plugin_js).read_bytes())
    # The bundle is an ES module; Node.js reads the module type from here.
    write(folder / "bin" / "package.json", dump_json({"type": "module"}))

    icons = source / "icons"
    render_pair(rsvg, icons / "plugin.svg", folder / "imgs" / "plugin", PLUGIN_ICON)
    render_pair(rsvg, icons / "category.svg", folder / "imgs" / "category", CATEGORY_ICON)
    keys = stage / "keys"
    keys.mkdir(parents=True, exist_ok=True)
    for a in table["actions"]:
        glyph = icons / f"{a['suffix']}.svg"
        render_pair(rsvg, glyph, folder / "imgs" / "actions" / a["suffix"], ACTION_ICON)
        key = keys / f"{a['suffix']}.svg"
        key.write_text(key_svg(glyph.read_text(encoding="utf-8"), a["color"]), encoding="utf-8")
        render_pair(rsvg, key, folder / "imgs" / "keys" / a["suffix"], KEY_IMAGE)
    return root


def profile_action(plugin, a):
    return {
        "ActionID": str(uuid.uuid5(ID_NAMESPACE, a["key"])),
        "LinkedTitle": False,
        "Name": a["name"],
        "Plugin": {"Name": plugin["name"], "UUID": plugin["uuid"], "Version": plugin["version"]},
        "Resources": None,
        "Settings": {},
        "State": 0,
        "States": [{"FontSize": 12, "ShowTitle": True, "Title": a["title"], "TitleAlignment": "bottom",
                    "TitleColor": "#ffffff"}],
        "UUID": f"{plugin['uuid']}.{a['suffix']}",
    }


def page_manifest(actions):
    return {"Controllers": [{"Actions": actions, "Type": "Keypad"}], "Icon": "", "Name": ""}


def stage_profile(table, stage):
    root = stage / "profile"
    if root.exists():
        shutil.rmtree(root)
    plugin, prof = table["plugin"], table["profile"]
    keyed = [a for a in table["actions"] if a["key"] is not None]
    positions = {a["key"] for a in keyed}
    if len(keyed) != 15 or positions != {f"{c},{r}" for c in range(5) for r in range(3)}:
        sys.exit("the profile must fill the 15 keys of the MK.2 exactly once")

    write(root / "package.json", dump_json({
        "AppVersion": "7.1.0.0",
        "DeviceModel": prof["model"],
        "DeviceSettings": None,
        "FormatVersion": 1,
        "OSType": "Windows",
        "OSVersion": "10.0",
        "RequiredPlugins": [plugin["uuid"]],
    }))
    folder = root / "Profiles" / f"{prof['uuid'].upper()}.sdProfile"
    write(folder / "manifest.json", dump_json({
        "Device": {"Model": prof["model"], "UUID": ""},
        "Name": prof["name"],
        "Pages": {"Current": prof["page"], "Default": prof["defaultPage"], "Pages": [prof["page"]]},
        "Version": "3.0",
    }))
    actions = {a["key"]: profile_action(plugin, a) for a in sorted(keyed, key=lambda a: a["key"])}
    write(folder / "Profiles" / prof["page"].upper() / "manifest.json", dump_json(page_manifest(actions)))
    write(folder / "Profiles" / prof["defaultPage"].upper() / "manifest.json", dump_json(page_manifest(None)))
    return root


def pack(tree, archive):
    """Zips the contents of `tree` (its entries at the archive's top)."""
    tree = Path(tree)
    entries = []
    for dirpath, dirnames, filenames in os.walk(tree):
        dirnames.sort()
        rel = Path(dirpath).relative_to(tree)
        if rel != Path("."):
            entries.append((rel.as_posix() + "/", None))
        for name in filenames:
            entries.append(((rel / name).as_posix(), Path(dirpath) / name))
    entries.sort(key=lambda e: e[0].encode("utf-8"))

    archive = Path(archive)
    archive.parent.mkdir(parents=True, exist_ok=True)
    partial = archive.with_name(archive.name + ".part")
    with zipfile.ZipFile(partial, "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3  # Unix, so the mode bits below are read
            if path is None:
                info.external_attr = (DIR_MODE << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, b"")
            else:
                info.external_attr = FILE_MODE << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, path.read_bytes(), compresslevel=9)
    os.replace(partial, archive)
    return archive


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def write_header(header, digests):
    lines = [
        "// Generated by src/control/packages/build_packages.py: the SHA-256 digests of",
        "// the Stream Deck packages this build lays into integrations/.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace peldra::control::packages {",
        "",
    ]
    for constant, (name, digest) in digests.items():
        lines.append(f'inline constexpr std::string_view {constant}File = "{name}";')
        lines.append(f'inline constexpr std::string_view {constant}Sha256 = "{digest}";')
    lines += ["", "}  // namespace peldra::control::packages", ""]
    text = "\n".join(lines)
    header = Path(header)
    header.parent.mkdir(parents=True, exist_ok=True)
    if not header.exists() or header.read_text(encoding="utf-8") != text:
        header.write_text(text, encoding="utf-8")


def build(args):
    source = Path(args.source)
    stage = Path(args.stage)
    out = Path(args.out)
    table = json.loads((source / "actions.json").read_text(encoding="utf-8"))

    plugin_tree = stage_plugin(table, source, args.plugin_js, args.rsvg, stage)
    profile_tree = stage_profile(table, stage)
    digests = {}
    for constant, tree, name in (("plugin", plugin_tree, PLUGIN_ARCHIVE), ("profile", profile_tree, PROFILE_ARCHIVE)):
        archive = pack(tree, out / name)
        size = archive.stat().st_size
        if size > MAX_PACKAGE_BYTES:
            sys.exit(f"{name} is {size} bytes, over the {MAX_PACKAGE_BYTES} the program accepts")
        digests[constant] = (name, sha256(archive))
    write_header(args.header, digests)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build")
    b.add_argument("--source", required=True)
    b.add_argument("--plugin-js", required=True)
    b.add_argument("--rsvg", required=True)
    b.add_argument("--stage", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--header", required=True)
    p = sub.add_parser("pack")
    p.add_argument("tree")
    p.add_argument("archive")
    args = parser.parse_args()
    if args.command == "build":
        build(args)
    else:
        pack(args.tree, args.archive)


if __name__ == "__main__":
    main()
