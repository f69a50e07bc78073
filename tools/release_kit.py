#!/usr/bin/python3
"""Release kit: signed update packages, their manifest, a static site folder and the nginx configuration that answers the updater's checks."""
# Usage:
#   release_kit.py --release RELEASE.json --out DIR
#                  (--pkcs12 FILE | --cert CHAIN.pem --key KEY.pem) [--password-env NAME]
#                  [--stub vorn_package_stub.exe] [--site-root PATH]
#                  [--listen ADDR:PORT ...] [--server-name NAME ...]
#                  [--tls-cert CHAIN.pem --tls-key KEY.pem]
#                  [--answer-key KEY.pem [--answer-password-env NAME]
#                   [--answer-validity 7d]]
#   release_kit.py resign --out DIR [--conf vorn-update.conf] --answer-key KEY.pem
#                  [--answer-password-env NAME] [--answer-validity 7d]
#                  [--reload-pid-file nginx.pid | --nginx-reload-command "systemctl reload nginx"]
#   release_kit.py expiry --conf vorn-update.conf --margin 5d [--public-key answer-key.pub.pem]
#
# RELEASE.json names what this release ships (README.md, "Release kit",
# describes the format). DIR must not exist yet, or be empty; it receives
#   packages/<file>.exe          every signed package
#   manifest.json, SHA256SUMS    each package with its product, version, variant,
#                                channel, URL, size and SHA-256
#   site/                        the static site: the packages under the path of
#                                "package_url", as the package host serves them
#   nginx/vorn-update.conf       maps and a server block, for the http {} context
#   answer-key.pub.pem           with --answer-key: the public key updater builds
#                                check the signed answers with (VORN_ANSWER_KEYS)
# With --answer-key every check answer carries its variant's statement (the
# offered version, the package's location, size and SHA-256, an expiry),
# signed; "resign" signs the same statements again with a new expiry, from a
# timer on the machine that keeps DIR and the key, well before they expire;
# "expiry" tells, for a monitoring check, when the first of them does.
# The passwords of the signing identity and of the answer key come only from
# the environment variables that --password-env and --answer-password-env
# name. Every input is checked before anything
# is written; a refused description writes nothing, and a failure while
# signing removes what was made.
import sys

from kit.command import main

if __name__ == "__main__":
    sys.exit(main(description=__doc__))
