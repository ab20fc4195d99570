#!/bin/sh
# A real browser as BROWSER for the end-to-end sign-in test: headless chromium
# opens the address, follows the sign-in page back to the launcher and writes
# the page it ended on to $QH_BROWSER_RECORD. Stand-in hosts (*.test) resolve
# to 127.0.0.1 and their test certificate is accepted; a fresh profile is used
# and removed afterwards.
set -u
profile=$(mktemp -d "${TMPDIR:-/tmp}/qh-chromium-XXXXXX") || exit 1
out=${QH_BROWSER_RECORD:?QH_BROWSER_RECORD names the file for the page}
timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --ignore-certificate-errors \
  --host-resolver-rules="MAP *.test 127.0.0.1" \
  --dump-dom "$1" > "$out.part" 2>/dev/null
rc=$?
mv "$out.part" "$out"
rm -rf "$profile"
exit $rc
