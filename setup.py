"""The build of the Python package around the library: the version and the
summary come from project() in CMakeLists.txt, the one place they are
written; the library is built by CMake from this tree and carried inside the
package; __init__.py is made from its template. pyproject.toml holds the rest."""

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


class build_with_library(build_py):
    """build_py, then the library built by CMake and __init__.py made."""

    def run(self):
        super().run()
        temp = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp), "cmake")
        subprocess.run(["cmake", "-S", ROOT, "-B", temp, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DOMBRIX_BUILD_TOOLS=OFF", "-DOMBRIX_BUILD_BENCH=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", temp, "--target", "ombrix"], check=True,
                       stdout=subprocess.DEVNULL)
        package = os.path.join(self.build_lib, "ombrix")
        soname = "libombrix.so." + MAJOR
        shutil.copyfile(os.path.join(temp, "libombrix.so." + VERSION), os.path.join(package, soname))
        os.chmod(os.path.join(package, soname), 0o755)
        with open(os.path.join(ROOT, "python", "ombrix", "__init__.py.in")) as f:
            text = f.read()
        for key, value in (("PROJECT_VERSION", VERSION), ("PROJECT_VERSION_MAJOR", MAJOR),
                           ("OMBRIX_PY_LIBRARY", '"%s"' % soname)):
            text = text.replace("@%s@" % key, value)
        with open(os.path.join(package, "__init__.py"), "w") as f:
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
        """A wheel for this platform (it carries a shared object) that any
        Python 3 can use (the module loads it through ctypes)."""

        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    cmdclass["bdist_wheel"] = platform_wheel
except ImportError:  # no wheel: an sdist, or a legacy install, needs none
    pass

# Out of CMake's build/ and out of the source tree: everything setuptools
# writes goes to build-python/.
BUILD_BASE = os.path.join(ROOT, "build-python")
os.makedirs(BUILD_BASE, exist_ok=True)
setup(version=VERSION, description=SUMMARY, cmdclass=cmdclass, distclass=with_library,
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}})
