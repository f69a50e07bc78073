"""The release kit: signed update packages, their manifest, a static site
folder and the nginx configuration that answers the updater's checks.

description  reads and checks a release description
identity     reads and checks the signing identity
nginx        the service's answers and its nginx configuration, from a template
output       makes the packages and the output folder
command      the command line (tools/release_kit.py)
"""
