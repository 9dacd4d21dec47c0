#!/usr/bin/env bash
# Installs the real installer into temporary roots: files, modes, ownership, the menu entry, the service's
# unit under the root, silent mode, an upgrade over a spoiled installation that keeps the user's data, a
# second run that changes nothing, and the refusals. Needs root (the installation is root-owned).
set -euo pipefail
make_installer=$1 kavrel=$2 service=$3
sing_box=${KAVREL_SING_BOX:-$(dirname "$make_installer")/../.deps/bin/sing-box}
[ "$(id -u)" = 0 ] || { echo "installer test needs root"; exit 77; }

work=$(mktemp -d)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME COMMAND...: one expectation
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { printf '  got:  %s\n  want: %s\n' "$1" "$2"; return 1; }; }
# Every file and folder under a root with mode, owner and content hash: equal listings, equal trees.
listing() { (cd "$1" && find . -path ./etc -prune -o -printf '%p %m %U:%G %y\n' | sort
            find . -path ./etc -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }

installer=$work/kavrel.run
"$make_installer" "$installer" "$kavrel" "$service" "$sing_box" >/dev/null

# A fresh silent install prints nothing and lays out the folder.
root=$work/root
mkdir -p "$root"
out=$("$installer" /S --root="$root" 2>&1) || { echo "$out"; exit 1; }
check "silent install prints nothing" same "$out" ""
dest=$root/opt/kavrel
for f in kavrel kavrel-proxy-guard kavrel-service sing-box; do
  check "$f is root's 0755 program" same "$(stat -c '%a %u:%g' "$dest/$f")" "755 0:0"
done
check "the engine is the pinned one" cmp -s "$dest/sing-box" "$sing_box"
check "the folder is root's 0755" same "$(stat -c '%a %u:%g' "$dest")" "755 0:0"
check "nothing is writable by group or others" same "$(find "$dest" -perm /022 -not -type l)" ""
check "nothing is owned by another user" same "$(find "$dest" ! -user 0 -o ! -group 0)" ""
for size in 48x48 128x128 256x256; do
  check "icon $size" same "$(file -b --mime-type "$dest/share/icons/hicolor/$size/apps/vn.telmor.kavrel.png")" "image/png"
done
check "scalable icon" test -s "$dest/share/icons/hicolor/scalable/apps/vn.telmor.kavrel.svg"
entry=$dest/share/applications/vn.telmor.kavrel.desktop
want_entry="[Desktop Entry]
Type=Application
Version=1.0
Name=ZEVRIN Kavrel
GenericName=Quản lý proxy
Comment=Quản lý, kiểm tra và kết nối qua proxy
Exec=$dest/kavrel
Icon=$dest/share/icons/hicolor/256x256/apps/vn.telmor.kavrel.png
Terminal=false
Categories=Network;Utility;
StartupWMClass=vn.telmor.kavrel
StartupNotify=true"
check "desktop entry text" same "$(cat "$entry")" "$want_entry"
check "desktop entry mode" same "$(stat -c '%a' "$entry")" "644"
check "menu links the entry" same "$(readlink "$root/usr/share/applications/vn.telmor.kavrel.desktop")" "$entry"
if command -v desktop-file-validate >/dev/null; then check "entry validates" desktop-file-validate "$entry"; fi
unit=$root/etc/systemd/system/kavrel-service.service
check "unit written under the root" grep -qx "ExecStart=\"$dest/kavrel-service\"" "$unit"
check "unit enabled under the root" test -L "$root/etc/systemd/system/multi-user.target.wants/kavrel-service.service"
check "no staging folder left" same "$(find "$root/opt" -maxdepth 1 -name '.kavrel-new.*')" ""

# The same through the environment, with the progress shown.
root2=$work/root2
mkdir -p "$root2"
out=$(KAVREL_INSTALL_ROOT=$root2 "$installer" 2>&1) || { echo "$out"; exit 1; }
check "interactive install says it is done" grep -q "^Đã cài ZEVRIN Kavrel " <<<"$out"
check "environment root is used" test -x "$root2/opt/kavrel/kavrel"

# A second run changes nothing.
before=$(listing "$root")
"$installer" /S --root="$root"
check "second run is idempotent" same "$(listing "$root")" "$before"

# An upgrade over a spoiled installation: the folder made writable, a program replaced and made
# another's. The user's data and the service's state stay as they were.
mkdir -p "$root/var/lib/kavrel/service" "$root/home/u/.local/share/kavrel"
echo state >"$root/var/lib/kavrel/service/keep"
echo data >"$root/home/u/.local/share/kavrel/kavrel.db"
chmod 0777 "$dest"
echo old >"$dest/kavrel.new"; mv "$dest/kavrel.new" "$dest/kavrel"
chown 65534:65534 "$dest/kavrel"
chmod 0777 "$dest/kavrel"
"$installer" /S --root="$root"
check "upgrade restores the tree" same "$(listing "$root" | grep -v -e '\./var' -e '\./home')" "$before"
check "upgrade keeps the service state" same "$(cat "$root/var/lib/kavrel/service/keep")" "state"
check "upgrade keeps the user's data" same "$(cat "$root/home/u/.local/share/kavrel/kavrel.db")" "data"

# Refusals: each exits non-zero and leaves the installation as it was.
before=$(listing "$root")
refused() {  # refused CODE TEXT COMMAND...
  local code=$1 text=$2; shift 2
  local got=0
  out=$("$@" 2>&1) || got=$?
  same "$got" "$code" && grep -qF -- "$text" <<<"$out"
}
check "unknown argument" refused 2 "Tham số không hợp lệ: /X" "$installer" /X --root="$root"
check "relative root" refused 1 "thư mục gốc phải là đường dẫn tuyệt đối" "$installer" /S --root=rel
check "not root" refused 1 "cần quyền quản trị" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$installer" /S --root="$root"
broken=$work/broken.run
head -c "$(($(stat -c %s "$installer") / 2))" "$installer" >"$broken"
chmod 0755 "$broken"
check "truncated package" refused 1 "Cài đặt thất bại" "$broken" /S --root="$root"
check "refusals change nothing" same "$(listing "$root")" "$before"

# A package of another release names it; a release that is not digits and dots is refused when packing.
next=$work/next.run
"$make_installer" "$next" "$kavrel" "$service" "$sing_box" 1.10.1 >/dev/null
root3=$work/root3
mkdir -p "$root3"
check "the package names its release" grep -q "^Đã cài ZEVRIN Kavrel 1.10.1\." <<<"$("$next" --root="$root3" 2>&1)"
check "a release with other characters" refused 2 "the version must be digits and dots" \
  "$make_installer" "$work/odd.run" "$kavrel" "$service" "$sing_box" "1.10|x"
check "nothing packed for it" test ! -e "$work/odd.run"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
