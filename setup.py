"""The build of the Python package around the library: the version and the
summary come from project() in CMakeLists.txt, the one place they are
written; the library is built by CMake from this tree and carried inside the
package; the modules written as templates (NAME.py.in) are made from them.
pyproject.toml holds the rest."""

import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


def project():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        text = f.read()
    m = re.search(r'project\(ombrix VERSION (\d+)\.(\d+)\.(\d+) DESCRIPTION "([^"]*)"', text)
    if m is None:
        raise SystemExit("setup.py: no project(ombrix VERSION ... DESCRIPTION ...) in CMakeLists.txt")
    return ".".join(m.group(1, 2, 3)), m.group(1), m.group(4)


VERSION, MAJOR, SUMMARY = project()


PROGRAMS = ("ombrix", "ombrix-replay", "ombrix-dump")
# The oldest glibc whose symbol versions every ELF file of the package needs,
# found once they are built (see glibc_needed); manylinux_2_17 at the least.
NEEDED_GLIBC = [(2, 17)]


def glibc_needed(paths):
    """The highest GLIBC_x.y symbol version that the dynamic ELF files at
    paths reference, as (x, y): the oldest glibc that can load them. A
    static executable has no symbol versions and needs no glibc at all."""
    need = (2, 17)
    for path in paths:
        out = subprocess.run(["objdump", "-p", path], check=True, capture_output=True, text=True).stdout
        if "DYNAMIC" not in out:
            continue
        out = subprocess.run(["objdump", "-T", path], check=True, capture_output=True, text=True).stdout
        for m in re.finditer(r"\bGLIBC_(\d+)\.(\d+)", out):
            need = max(need, (int(m.group(1)), int(m.group(2))))
    return need


class build_with_library(build_py):
    """build_py, then the library and the three programs built by CMake from
    this tree, and the modules made from their templates. The programs go to
    the package's _bin/, linked statically with libombrix.a and the C and
    C++ runtimes: a static executable has no symbol versions, so the wheel's
    tag is the library's own (it needs GLIBC_2.17), whatever glibc it was
    built with. Linked dynamically they would need this machine's (2.34 for
    __libc_start_main on Debian 12)."""

    def run(self):
        super().run()
        temp = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp), "cmake")
        subprocess.run(["cmake", "-S", ROOT, "-B", temp, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DOMBRIX_BUILD_TOOLS=ON", "-DOMBRIX_BUILD_BENCH=OFF",
                        "-DOMBRIX_BUILD_MAN=OFF", "-DOMBRIX_BUILD_PYTHON=OFF", "-DOMBRIX_BUILD_STATIC=ON",
                        "-DOMBRIX_STATIC_TOOLS=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", temp, "--target", "ombrix", "ombrix_cli", "ombrix_replay",
                        "ombrix_dump"], check=True, stdout=subprocess.DEVNULL)
        package = os.path.join(self.build_lib, "ombrix")
        soname = "libombrix.so." + MAJOR
        elf = [os.path.join(package, soname)]
        shutil.copyfile(os.path.join(temp, "libombrix.so." + VERSION), elf[0])
        os.makedirs(os.path.join(package, "_bin"), exist_ok=True)
        for program in PROGRAMS:
            elf.append(os.path.join(package, "_bin", program))
            shutil.copyfile(os.path.join(temp, program), elf[-1])
        for path in elf:
            os.chmod(path, 0o755)
        NEEDED_GLIBC[0] = glibc_needed(elf)
        source = os.path.join(ROOT, "python", "ombrix")
        for template in sorted(n for n in os.listdir(source) if n.endswith(".py.in")):
            with open(os.path.join(source, template)) as f:
                text = f.read()
            for key, value in (("PROJECT_VERSION", VERSION), ("PROJECT_VERSION_MAJOR", MAJOR),
                               ("OMBRIX_PY_LIBRARY", '"%s"' % soname), ("OMBRIX_PY_PROGRAMS", '"_bin"')):
                text = text.replace("@%s@" % key, value)
            with open(os.path.join(package, template[:-len(".in")]), "w") as f:
                f.write(text)


class with_library(Distribution):
    """A distribution that carries a shared object: installed into the
    platform's library directory, its wheel tagged for the platform."""

    def has_ext_modules(self):
        return True


cmdclass = {"build_py": build_with_library}
try:
    from wheel.bdist_wheel import bdist_wheel

    class platform_wheel(bdist_wheel):
        """A wheel for this platform (it carries a shared object and three
        programs) that any Python 3 can use (the module loads the library
        through ctypes), tagged with the manylinux policy (PEP 600) that its
        files meet: glibc's symbol versions no newer than the tag's. For
        glibc 2.17 the legacy name manylinux2014 too, which pip from 19.3
        knows (PEP 600's names need pip 20.3)."""

        def get_tag(self):
            platform = super().get_tag()[2]
            if platform == "linux_x86_64":
                platform = "manylinux_%d_%d_x86_64" % NEEDED_GLIBC[0]
                if NEEDED_GLIBC[0] == (2, 17):
                    platform += ".manylinux2014_x86_64"
            return "py3", "none", platform

    cmdclass["bdist_wheel"] = platform_wheel
except ImportError:  # no wheel: an sdist, or a legacy install, needs none
    pass

# Out of CMake's build/ and out of the source tree: everything setuptools
# writes goes to build-python/.
BUILD_BASE = os.path.join(ROOT, "build-python")
os.makedirs(BUILD_BASE, exist_ok=True)
setup(version=VERSION, description=SUMMARY, cmdclass=cmdclass, distclass=with_library,
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}})
