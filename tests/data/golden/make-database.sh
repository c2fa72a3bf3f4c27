#!/bin/sh
# Writes db/golden.oz, the database that the golden tests of ozfiles and
# ozwhere read: this directory's tree indexed by a trusted ozindex.
#
# A database holds absolute names, so the index is made where every machine
# can name the tree alike: inside a private mount namespace, with a copy of
# the tree at /usr/local/src/ozkit/tree (an empty file system mounted on
# /usr/local/src, which must exist here).  Read from / or from /usr/bin, its
# names then come out the same wherever this checkout lives.
#
#   tests/data/golden/make-database.sh /path/to/trusted/build/bin
set -eu
bin=$(cd "${1:?usage: make-database.sh TRUSTED_BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/db"
exec unshare --map-root-user --mount --propagation private sh -euc '
  mount -t tmpfs tmpfs /usr/local/src
  mkdir /usr/local/src/ozkit
  cp -R "$2/tree" "$2/maps" /usr/local/src/ozkit/
  cd /usr/local/src/ozkit
  "$1/ozindex" -m maps/golden.map -o "$2/db/golden.oz" tree
' make-database "$bin" "$here"
