#!/usr/bin/env bash
# The demo host loads the library as the vendor's host does and shows what it
# produced. It is not part of the repository yet.
echo "demo: the demo host lands with a later change; there is nothing to run yet." >&2
exit 1
