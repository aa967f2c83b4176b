"""A client of every public name of the ombrix package, for mypy --strict."""
import pathlib
from typing import FrozenSet, List, Optional, Tuple

import ombrix
from ombrix import Cache, Library, Place, Report

lib: Library = ombrix.load()
other: Library = ombrix.Library("libombrix.so.1")
path: str = other.path
version: str = ombrix.version() + lib.version() + ombrix.__version__ + ombrix.SONAME
error: str = ombrix.last_error() + lib.last_error()
present: bool = ombrix.has_feature("sse2") and lib.has_feature(b"avx2")
answer: int = lib.feature_answer("sse2")
counts: Tuple[int, int, int] = (ombrix.logical_cores(), lib.logical_cores(), ombrix.available_cores())
mhz: int = ombrix.current_mhz() + lib.current_mhz()
report: Report = ombrix.report()
again: Report = lib.report()
vendor: str = report["vendor"]
l3: int = report["l3_kb"]
features: List[str] = report["features"]
text: str = ombrix.report_text() + lib.report_text()
names: Tuple[str, ...] = ombrix.FEATURES
maybe: Optional[str] = None
usable: bool = ombrix.usable("avx2") or ombrix.usable(b"sse2")
level: str = ombrix.level()
march: str = ombrix.march()
cflags: str = ombrix.cflags("gcc-12")
fleet_flags: str = ombrix.cflags("clang-22", dumps=["a.txt", pathlib.Path("b.txt")], common=True)
hypervisor: str = ombrix.hypervisor()
caches: List[Cache] = ombrix.caches()
shared: Tuple[int, ...] = caches[0].cpus
size_kb: int = caches[0].size_kb + caches[0].level
kind: str = caches[0].type
places: List[Place] = ombrix.topology()
core: int = places[0].core + places[0].package + places[0].apic_id
core_kind: Optional[str] = places[0].kind
module: Optional[int] = places[0].module
compilers_names: FrozenSet[str] = ombrix.features()
ombrix.request_amx()
