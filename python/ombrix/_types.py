"""The report's shape, a cache's and a processor's place, for type checkers
and for code that wants them at run time (``ombrix.Report``, ``ombrix.Cache``,
``ombrix.Place``, loaded on first
use so that ``import ombrix`` need not import typing)."""

from typing import List, NamedTuple, Optional, Tuple, TypedDict


class Report(TypedDict):
    """The seventeen fields of the report, in the library's order."""

    vendor: str
    brand: str
    family: int
    model: int
    stepping: int
    physical_cores: int
    logical_cores: int
    l1d_kb: int
    l1i_kb: int
    l2_kb: int
    l3_kb: int
    base_mhz: int
    max_mhz: int
    current_mhz: int
    features: List[str]
    hypervisor: int
    x64: int


class Cache(NamedTuple):
    """One cache of the machine and the processors that share it, as
    `ombrix --caches` lists it."""

    level: int
    type: str  # "data", "instruction" or "unified"
    size_kb: int
    ways: int
    sets: int
    line: int  # bytes
    cpus: Tuple[int, ...]  # the kernel's processor numbers, ascending


class Place(NamedTuple):
    """Where one processor sits, as `ombrix --topology` lists it: package, die
    and core with the kernel's meanings (physical_package_id, die_id, core_id),
    so that the threads of one core share package and core. module, tile,
    die_group and node are None where the leaves do not name them, kind where
    they do not tell it."""

    cpu: int  # the kernel's processor number
    apic_id: int  # the x2APIC ID
    package: int
    die: int
    core: int
    thread: int
    module: Optional[int] = None
    tile: Optional[int] = None
    die_group: Optional[int] = None
    node: Optional[int] = None  # AMD's node, 0x8000001E ecx[7:0]
    kind: Optional[str] = None  # "performance" or "efficiency"
