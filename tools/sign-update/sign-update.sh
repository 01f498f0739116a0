#!/bin/sh
# Makes the latest.json of a release: the manifest of an installer, signed
# with the release's Ed25519 private key.
#
#   sign-update.sh <installer> <private-key.pem> <notes.json> [latest.json]
#
# <installer>   PELDRA-Setup-<version>-x64.exe (the version comes from the name)
# <notes.json>  {"ro": ["..."], "ru": ["..."]}: 1 to 24 lines in each language
# The result goes to standard output, or to the file named last.
set -eu

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 <installer> <private-key.pem> <notes.json> [latest.json]" >&2
  exit 2
fi
installer=$1
key=$2
notes=$3
out=${4:-}

file=$(basename "$installer")
version=$(printf '%s' "$file" | sed -n 's/^PELDRA-Setup-\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)-x64\.exe$/\1/p')
if [ -z "$version" ]; then
  echo "$0: the installer must be named PELDRA-Setup-<MAJOR.MINOR.PATCH>-x64.exe" >&2
  exit 1
fi
size=$(wc -c < "$installer" | tr -d ' ')
sha256=$(openssl dgst -sha256 -r "$installer" | cut -d' ' -f1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The manifest, compact, its keys in byte order; the notes are checked and
# re-written by python's JSON module so nothing outside them slips in.
python3 - "$notes" "$file" "$sha256" "$size" "$version" > "$work/payload.json" <<'PY'
import json, sys
notes_file, file, sha256, size, version = sys.argv[1:]
with open(notes_file, encoding="utf-8") as f:
    notes = json.load(f)
if not isinstance(notes, dict) or sorted(notes) != ["ro", "ru"]:
    sys.exit("notes: exactly the keys ro and ru")
for lang in ("ro", "ru"):
    lines = notes[lang]
    if not isinstance(lines, list) or not 1 <= len(lines) <= 24:
        sys.exit(f"notes.{lang}: 1 to 24 lines")
    for line in lines:
        if not isinstance(line, str) or not line.strip() or len(line.encode()) > 900 or \
                any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in line):
            sys.exit(f"notes.{lang}: every line non-blank, at most 900 bytes, no control characters")
manifest = {"file": file, "notes": notes, "product": "peldra-studio-win-x64",
            "sha256": sha256, "size": int(size), "version": version}
if not 1 <= manifest["size"] <= 268435456:
    sys.exit("the installer must hold 1 to 268435456 bytes")
sys.stdout.write(json.dumps(manifest, ensure_ascii=False, separators=(",", ":"), sort_keys=True))
PY

openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/payload.json" -out "$work/signature"
payload=$(openssl base64 -A -in "$work/payload.json")
signature=$(openssl base64 -A -in "$work/signature")
# Checked with the key's own public half before anyone downloads it.
openssl pkey -in "$key" -pubout -out "$work/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public.pem" -in "$work/payload.json" \
  -sigfile "$work/signature" > /dev/null

latest=$(printf '{"payload":"%s","signature":"%s"}' "$payload" "$signature")
if [ -n "$out" ]; then
  printf '%s' "$latest" > "$out"
else
  printf '%s\n' "$latest"
fi
