#!/bin/sh
# ZEVRIN Kavrel installer for Linux: this script, then a gzip'd tar of the installation folder after the
# marker line. Run as root. "/S" installs silently (as the update does); KAVREL_INSTALL_ROOT or --root=DIR
# installs under DIR instead of / (the service's unit is then written and enabled there, nothing started).
set -eu
umask 022

version='@VERSION@'
silent=0
root="${KAVREL_INSTALL_ROOT:-}"
for arg in "$@"; do
  case "$arg" in
    /S) silent=1 ;;
    --root=*) root="${arg#--root=}" ;;
    *) echo "Tham số không hợp lệ: $arg (dùng /S hoặc --root=THƯ_MỤC)" >&2; exit 2 ;;
  esac
done
say() { [ "$silent" = 1 ] || echo "$@"; }
fail() { echo "Cài đặt thất bại: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "cần quyền quản trị (chạy lại bằng sudo)."
case "$root" in
  "" | /*) ;;
  *) fail "thư mục gốc phải là đường dẫn tuyệt đối: $root" ;;
esac
root="${root%/}"
dest="$root/opt/kavrel"
menu="$root/usr/share/applications"

say "Đang cài ZEVRIN Kavrel $version vào $dest ..."

# The new files are unpacked beside the installation folder so each one then replaces the old by a rename:
# a running program keeps its old file and nothing is ever half written.
mkdir -p "$root/opt"
stage=$(mktemp -d "$root/opt/.kavrel-new.XXXXXX")
trap 'rm -rf "$stage"' EXIT
line=$(awk '/^__KAVREL_PAYLOAD__$/ { print NR + 1; exit }' "$0")
[ -n "$line" ] || fail "gói cài đặt bị hỏng (không có dữ liệu)."
tail -n "+$line" "$0" | tar -xzf - -C "$stage" --no-same-owner || fail "gói cài đặt bị hỏng."
for f in kavrel kavrel-proxy-guard kavrel-service sing-box share/vn.telmor.kavrel.desktop.in; do
  [ -f "$stage/$f" ] || fail "gói cài đặt thiếu $f."
done

# The service refuses a folder or program that anyone but root could change.
mkdir -p "$dest"
chown 0:0 "$dest" "$stage"
chmod 0755 "$dest"
(cd "$stage" && find . -type d ! -name .) | while read -r d; do
  mkdir -p "$dest/$d"
  chown 0:0 "$dest/$d"
  chmod 0755 "$dest/$d"
done
(cd "$stage" && find . -type f) | while read -r f; do
  chown 0:0 "$stage/$f"
  chmod go-w "$stage/$f"
  mv -f "$stage/$f" "$dest/$f"
done

# The menu entry: the folder's own entry, linked where desktops look for applications.
entry="$dest/share/applications/vn.telmor.kavrel.desktop"
mkdir -p "$dest/share/applications" "$menu"
sed "s|@DIR@|$dest|g" "$dest/share/vn.telmor.kavrel.desktop.in" > "$entry.tmp"
chmod 0644 "$entry.tmp"
mv -f "$entry.tmp" "$entry"
ln -sfn "$entry" "$menu/vn.telmor.kavrel.desktop"
if [ -z "$root" ] && command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$menu" || true
fi

# Registers the service and (re)starts it with the new program; under another root only writes and enables.
if [ -z "$root" ]; then
  out=$("$dest/kavrel-service" install 2>&1) || fail "$out"
else
  out=$("$dest/kavrel-service" install --root "$root" 2>&1) || fail "$out"
fi

say "Đã cài ZEVRIN Kavrel $version. Mở từ menu ứng dụng hoặc chạy $dest/kavrel."
exit 0
__KAVREL_PAYLOAD__
