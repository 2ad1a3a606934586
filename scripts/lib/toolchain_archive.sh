# shellcheck shell=bash
# A ready Windows toolchain: scripts/setup-windows's cache folder packed as <folder name>.tar.xz,
# with its digest on a line of SHA256SUMS beside it. Sourced by scripts/setup-windows; each
# function writes its reason to standard error, one line, prefixed "setup-windows: ".

# unpack_ready_toolchain ARCHIVES CACHE: fills the cache folder CACHE from ARCHIVES/<name of
# CACHE>.tar.xz when that archive is there and its SHA256SUMS line matches; returns 1, saying why,
# when it is not used. The caller holds the cache's lock and has found CACHE incomplete. The folder
# is marked complete only after the whole archive unpacked, so an archive cut short never becomes
# a cache.
unpack_ready_toolchain() {
  local archives="$1" cache="$2"
  local name archive expected actual
  name="$(basename "$cache")"
  archive="$archives/$name.tar.xz"
  if [ ! -f "$archive" ]; then
    local others
    others="$(cd "$archives" 2>/dev/null && ls -1 -- *.tar.xz 2>/dev/null | tr '\n' ' ')"
    if [ -n "$others" ]; then
      echo "setup-windows: $archives holds no $name.tar.xz, only another key: ${others% }" >&2
    else
      echo "setup-windows: no ready toolchain archive in $archives" >&2
    fi
    return 1
  fi
  expected="$(awk -v file="$name.tar.xz" '$2 == file || $2 == "*" file { print $1; exit }' \
                "$archives/SHA256SUMS" 2>/dev/null)"
  if [ -z "$expected" ]; then
    echo "setup-windows: $archives/SHA256SUMS has no line for $name.tar.xz; not using it" >&2
    return 1
  fi
  actual="$(sha256sum <"$archive" | cut -d' ' -f1)"
  if [ "$actual" != "$expected" ]; then
    echo "setup-windows: $name.tar.xz does not match its SHA256SUMS line" \
         "(expected $expected, got $actual); not using it" >&2
    return 1
  fi

  # Unpacked beside the cache, then moved into place whole; any marker the archive brings is
  # dropped and written anew only after tar reported the whole archive read.
  local staging
  staging="$(mktemp -d "$(dirname "$cache")/.unpacking.XXXXXX")"
  if ! tar -xJf "$archive" -C "$staging" --no-same-owner 2>"$staging.err" ||
     [ ! -d "$staging/$name" ]; then
    echo "setup-windows: $name.tar.xz could not be unpacked whole ($(tail -n 1 "$staging.err"));" \
         "not using it" >&2
    rm -rf "$staging" "$staging.err"
    return 1
  fi
  rm -f "$staging/$name/complete"
  rm -rf "$cache" "$staging.err"
  mv "$staging/$name" "$cache"
  rmdir "$staging"
  echo "unpacked from $name.tar.xz at $(date -u +%FT%TZ)" >"$cache/complete"
  echo "setup-windows: unpacked the ready toolchain $archive" >&2
}

# pack_toolchain CACHE DIR: packs the complete cache folder CACHE into DIR/<name>.tar.xz (its
# build logs left out) and puts its digest into DIR/SHA256SUMS, replacing that name's old line.
pack_toolchain() {
  local cache="$1" dir="$2"
  local name
  name="$(basename "$cache")"
  [ -f "$cache/complete" ] || {
    echo "setup-windows: $cache is not a complete toolchain; nothing to pack" >&2
    return 1
  }
  mkdir -p "$dir"
  tar -C "$(dirname "$cache")" -cf - --owner=0 --group=0 --sort=name \
      --exclude="$name/qt.log" --exclude="$name/curl.log" "$name" |
    xz -6 -T0 >"$dir/$name.tar.xz.partial"
  mv "$dir/$name.tar.xz.partial" "$dir/$name.tar.xz"
  local digest
  digest="$(sha256sum <"$dir/$name.tar.xz" | cut -d' ' -f1)"
  {
    [ -f "$dir/SHA256SUMS" ] && awk -v file="$name.tar.xz" '$2 != file' "$dir/SHA256SUMS"
    echo "$digest  $name.tar.xz"
  } >"$dir/SHA256SUMS.partial"
  mv "$dir/SHA256SUMS.partial" "$dir/SHA256SUMS"
  echo "setup-windows: packed $dir/$name.tar.xz" >&2
}
