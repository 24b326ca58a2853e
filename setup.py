"""Builds the extension of the `tarvo` package through the project's CMake
build, and puts it, the module host and the shipped modules into the package
(see pyproject.toml for the rest).

TARVO_CMAKE_BUILD_DIR names a configured build folder to build in (one that
already holds the targets is used as it is); otherwise the build lands in
build/pip/cmake, configured for the Python package alone.
"""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = ["tarvo_python_package", "ZORVIK1", "ZORVIK2", "tarvo-module-host"]
SHIPPED = ["libZORVIK1.so", "libZORVIK2.so", "tarvo-module-host"]


class BinaryDistribution(Distribution):
    """The package holds an extension and programs: a wheel for this
    platform and interpreter, not a pure one."""

    def has_ext_modules(self):
        return True


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        given = os.environ.get("TARVO_CMAKE_BUILD_DIR")
        build_dir = os.path.abspath(given) if given else os.path.join(HERE, "build", "pip", "cmake")
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            if given:
                sys.exit(f"setup.py: TARVO_CMAKE_BUILD_DIR={given} is not a configured build")
            subprocess.check_call(["cmake", "-G", "Ninja", "-S", HERE, "-B", build_dir,
                                   "-DCMAKE_BUILD_TYPE=Release", "-DTARVO_DISPLAY=OFF", "-DTARVO_WEB=OFF",
                                   f"-DTARVO_PYTHON_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", build_dir, "-j", jobs, "--target", *TARGETS])
        package = os.path.join(self.build_lib, "tarvo")
        cores = glob.glob(os.path.join(build_dir, "python", "tarvo", "_core*.so"))
        if len(cores) != 1:
            sys.exit(f"setup.py: the build made {len(cores)} extensions: {cores}")
        shutil.copy2(cores[0], package)
        # The host and the shipped modules inside the package, where the
        # extension looks for them when it is installed (tarvo/bin).
        os.makedirs(os.path.join(package, "bin"), exist_ok=True)
        for name in SHIPPED:
            shutil.copy2(os.path.join(build_dir, "bin", name), os.path.join(package, "bin", name))


os.makedirs(os.path.join(HERE, "build", "pip"), exist_ok=True)
setup(
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildWithCMake},
    # Out of the way of the CMake build's own build/.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
