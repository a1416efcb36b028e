#!/usr/bin/env bash
# Runs the README's quick start (the commands between its "quick start" marks) as written, in a
# clean Debian 12 root: a copy of a minimal bookworm root made once with debootstrap, holding
# this checkout's files (the working tree, uncommitted changes included). Then checks that the
# package is installed with its manual page, and runs scripts/demo.sh there as the README says
# (it installs what it needs besides and tours the commands against the stand-in service).
# Run by hand now and then, as root; not part of CI.
#
# The pristine root is kept in ${ZOL_ROOTS:-~/.cache/zol/roots}/quickstart-bookworm and never
# changed; each run works on a fresh copy beside it, removed at the end. There is no sudo in a
# minimal root and the commands run as root there, so "sudo " is dropped from them; apt-get's
# question is answered yes, as a user would.
#
# Needs: root, debootstrap, and deb.debian.org (or DEBIAN_MIRROR) on the network.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
roots=${ZOL_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/roots}
pristine=$roots/quickstart-bookworm
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

die() { printf 'quickstart-check: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "run as root (it builds and enters a chroot)"
command -v debootstrap >/dev/null || die "debootstrap is not installed"

if [ ! -e "$pristine/.complete" ]; then
  echo "== making a minimal bookworm root in $pristine (once)"
  rm -rf "$pristine"
  mkdir -p "$roots"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror"
  touch "$pristine/.complete"
fi

# The quick start's commands, as the README gives them.
commands=$(awk '/^<!-- quick start -->$/ { on = 1; next } /^<!-- end of quick start -->$/ { on = 0 }
                on && !/^```/ { print }' "$repo/README.md")
[ -n "$commands" ] || die "no quick start marks in README.md"

work=$(mktemp -d "$roots/quickstart-run.XXXXXX")
root=$work/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "== copying the root and the checkout"
cp -a "$pristine" "$root"
mkdir -p "$root/root/zol"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
   tar --null -T - -cf -) | tar -C "$root/root/zol" -xf -
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
printf '%s\n' "$commands" | sed 's/^sudo //' >"$root/root/quickstart"

echo "== the quick start:"
printf '%s\n' "$commands"
set +o pipefail   # yes ends on SIGPIPE once apt-get has its answer
yes 2>/dev/null | chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=dumb bash -euxc 'cd /root/zol && . /root/quickstart'
rc=${PIPESTATUS[1]}
set -o pipefail
[ "$rc" -eq 0 ] || die "the quick start failed (status $rc)"

echo "== what it installed"
chroot "$root" /usr/bin/zol version
chroot "$root" dpkg -L zol | grep -x /usr/share/man/man1/zol.1.gz

echo "== scripts/demo.sh"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  bash -c 'cd /root/zol && scripts/demo.sh' </dev/null | tee "$work/demo.log"
grep -qx 'demo: done; the stand-in service stops now' "$work/demo.log" || die "the demo did not finish"
grep -q '"plan": "standard"' "$work/demo.log" || die "the demo's quota did not answer"
echo "== the quick start and the demo work as written in a clean Debian 12 root"
