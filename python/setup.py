"""Builds the thermpal wheel around a library built beforehand.

packaging/build_wheel.py is the way to run it: it copies this folder,
puts the library (libthermpal.so.1 or thermpal.dll) into thermpal/, and
runs `pip wheel --no-build-isolation` with THERMPAL_VERSION and
THERMPAL_WHEEL_PLATFORM set. The wheel is tagged py3-none-PLATFORM: the
module is pure Python over ctypes, and only the library ties it to a
platform.
"""
import os

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel, get_platform

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libthermpal.so.1", "thermpal.dll")


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.plat_name = os.environ.get("THERMPAL_WHEEL_PLATFORM") or get_platform(None)
        self.plat_name_supplied = True


def version():
    value = os.environ.get("THERMPAL_VERSION", "")
    if not value:
        raise SystemExit("setup.py: THERMPAL_VERSION is not set; build the wheel with "
                         "packaging/build_wheel.py")
    return value


present = [name for name in LIBRARIES if os.path.isfile(os.path.join(HERE, "thermpal", name))]
if not present:
    raise SystemExit("setup.py: thermpal/ holds no libthermpal.so.1 or thermpal.dll; build the "
                     "wheel with packaging/build_wheel.py")

setup(version=version(), package_data={"thermpal": present}, cmdclass={"bdist_wheel": PlatformWheel})
