#!/usr/bin/python3
"""Release kit: signed update packages, their manifest, a static site folder and the nginx configuration that answers the updater's checks."""
# Usage:
#   release_kit.py --release RELEASE.json --out DIR
#                  (--pkcs12 FILE | --cert CHAIN.pem --key KEY.pem) [--password-env NAME]
#                  [--stub vorn_package_stub.exe] [--site-root PATH]
#                  [--listen ADDR:PORT ...] [--server-name NAME ...]
#                  [--tls-cert CHAIN.pem --tls-key KEY.pem]
#
# RELEASE.json names what this release ships (README.md, "Release kit",
# describes the format). DIR must not exist yet, or be empty; it receives
#   packages/<file>.exe          every signed package
#   manifest.json, SHA256SUMS    each package with its product, version, variant,
#                                channel, URL, size and SHA-256
#   site/                        the static site: the packages under the path of
#                                "package_url", as the package host serves them
#   nginx/vorn-update.conf       maps and a server block, for the http {} context
# The password of the signing identity comes only from the environment
# variable that --password-env names. Every input is checked before anything
# is written; a refused description writes nothing, and a failure while
# signing removes what was made.
import sys

from kit.command import main

if __name__ == "__main__":
    sys.exit(main(description=__doc__))
