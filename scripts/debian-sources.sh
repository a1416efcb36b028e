# Sourced by the scripts that build libraries from Debian's source packages: makes sure apt knows
# source entries for this machine's Debian archive, deriving them from its binary entries when
# there are none, so that no host is written anywhere, and fetches and unpacks the sources.
# Defines as_root, missing_packages, install_packages_and_sources, have_debian_sources,
# enable_debian_sources, source_version, fetch_source and src_of; the caller defines log and die,
# packages (the packages it needs) and work (the folder the sources go to), and sources
# scripts/apt.sh for apt_get.

# Root runs a command itself; anyone else through sudo, without a prompt. Only the set-up steps
# need it: a run that finds everything in place works without.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; return; fi
  command -v sudo >/dev/null || die "not root, and no sudo to run as root: $*"
  sudo -n "$@"
}

# The packages of the caller's packages that are not installed, one a line.
missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
      printf '%s\n' "$p"
  done
}

# Installs what the caller's packages lack, with the package lists and the source entries that
# fetch_source needs.
install_packages_and_sources() {
  local missing
  missing=$(missing_packages)
  if [ -n "$missing" ] || ! have_debian_sources; then
    log "updating the package lists"
    apt_get update
  fi
  enable_debian_sources
  missing=$(missing_packages)
  if [ -n "$missing" ]; then
    log "installing:" $missing
    # shellcheck disable=SC2086
    apt_get install --no-install-recommends $missing
  fi
}

# Source entries for every Debian entry that apt has for binary packages, written as deb822
# stanzas copying its URIs, Suites, Components and Signed-By. Other origins are left out: their
# repositories need not carry sources, and a missing index would fail `apt-get update`.
derive_source_entries() {
  apt-get indextargets --format '$(SOURCESENTRY)|$(TARGET_OF)|$(ORIGIN)' | sort -u |
    awk -F'|' '$2 == "deb" && $3 == "Debian" { print $1 }' | sort -u |
    while IFS= read -r entry; do
      local file=${entry%:*} n=${entry##*:}
      case $file in
        *.sources)   # the n-th stanza of a deb822 file
          awk -v want="$n" '
            function flush() {
              if (inside && idx == want && body != "") { print "Types: deb-src"; printf "%s\n", body }
              body = ""; inside = 0; field = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { if (inside) flush(); next }
            {
              if (!inside) { inside = 1; idx++ }
              if (idx != want) next
              if ($0 ~ /^[ \t]/) { if (field == "signed-by") body = body $0 "\n"; next }
              field = tolower(substr($0, 1, index($0, ":") - 1))
              if (field == "uris" || field == "suites" || field == "components" || field == "signed-by")
                body = body $0 "\n"
            }
            END { flush() }' "$file" ;;
        *)           # the n-th line of a one-line-style list
          sed -n "${n}p" "$file" | awk '{
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            gsub(/[][]/, "", opts); signed = ""
            n = split(opts, o, " ")
            for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) { signed = substr(o[k], 11) }
            comps = ""; for (k = i + 2; k <= NF; k++) comps = comps (comps == "" ? "" : " ") $k
            print "Types: deb-src"; print "URIs: " $i; print "Suites: " $(i + 1)
            print "Components: " comps
            if (signed != "") print "Signed-By: " signed
            print "" }' ;;
      esac
    done
}

have_debian_sources() {
  apt-get indextargets --format '$(TARGET_OF)|$(ORIGIN)' 2>/dev/null | grep -qx 'deb-src|Debian'
}

# Writes source entries and updates the lists, unless apt has some already. The file is the one
# scripts/windows-deps.sh writes too.
enable_debian_sources() {
  local sources_list=/etc/apt/sources.list.d/zol-deb-src.sources
  have_debian_sources && return 0
  log "enabling source entries in $sources_list"
  derive_source_entries | as_root tee "$sources_list" >/dev/null
  [ -s "$sources_list" ] || die "no Debian entries found in the apt sources to derive source entries from"
  apt_get update
}

# The newest version of a source package that apt knows, or nothing.
source_version() {
  local best="" v
  while IFS= read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  printf '%s' "$best"
}

# The newest version of each source that the archive serves: a mirror may list a security
# update whose source files it does not hold, and then the version before it is taken. Each
# version fetched is added to $work/sources.txt, a line "package version" each.
versions_newest_first() {   # package, newest version to list
  local -a left=()
  local v best
  mapfile -t left < <(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u)
  while ((${#left[@]})); do
    best=""
    for v in "${left[@]}"; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    dpkg --compare-versions "$best" le "$2" && printf '%s\n' "$best"
    mapfile -t left < <(printf '%s\n' "${left[@]}" | grep -vxF -- "$best")
  done
}
fetch_source() {   # package, newest version apt knows
  local v
  while IFS= read -r v; do
    mkdir -p "$work/fetch-$1"
    if (cd "$work/fetch-$1" && apt-get source -q --only-source "$1=$v" >&2); then
      mv "$work/fetch-$1"/"$1"-*/ "$work/" && printf '%s %s\n' "$1" "$v" >>"$work/sources.txt"
      return 0
    fi
    log "the source of $1 $v cannot be fetched; trying the version before it"
    rm -rf "$work/fetch-$1"
  done < <(versions_newest_first "$1" "$2")
  die "no version of the source of $1 could be fetched"
}

# The folder a fetched source was unpacked into.
src_of() {
  local d
  for d in "$work/$1"-*/; do [ -f "$d/debian/changelog" ] && { printf '%s' "${d%/}"; return; }; done
  die "the unpacked source of $1 is missing"
}
