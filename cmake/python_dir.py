"""Where this interpreter would install a pure module for a prefix, and
whether it searches that place: two lines, the directory and 1 or 0.

Each of its own sysconfig schemes is asked for the prefix (Debian's python3
has deb_system for /usr and posix_local for /usr/local; every Python has
posix_user for the user base, ~/.local); the first directory under the prefix
that the interpreter searches wins. Where none is searched, posix_prefix's.

usage: python_dir.py PREFIX
"""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
searched = {os.path.realpath(p) for p in sys.path if p}
if site.ENABLE_USER_SITE:
    searched.add(os.path.realpath(site.getusersitepackages()))

candidates = []
for scheme in sysconfig.get_scheme_names():
    # Each scheme with the prefix as its base, and as it stands: Debian's
    # posix_local is written for base /usr and adds "local" itself.
    keys = {"base": prefix, "platbase": prefix, "installed_base": prefix,
            "installed_platbase": prefix, "userbase": prefix}
    for overrides in (keys, None):
        try:
            path = sysconfig.get_path("purelib", scheme, vars=overrides, expand=True)
        except KeyError:
            continue
        # Only a place under the prefix asked for.
        if os.path.commonpath([os.path.abspath(path), prefix]) == prefix:
            candidates.append(path)

for path in candidates:
    if os.path.realpath(path) in searched:
        print(path)
        print(1)
        break
else:
    print(sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
    print(0)
